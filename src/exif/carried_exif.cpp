#include "exif/carried_exif.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "exif/exif_block.h"

namespace quillmar::exif {

namespace {

constexpr size_t kMaxSegmentPayload = 65533;  // 65535 less the length field itself

// A tag in the IFDs where it may stand.
struct Part {
  ExifTag tag;
  std::initializer_list<ExifIfd> ifds;
};

// What a block too large for its segment gives up, one step at a time, until it fits: first
// the maker note (the camera's private record, often most of the block, which no reader of a
// delivered copy needs); then the copies of what the copy carries in segments of its own or
// what described the source's printing (the XMP packet, the IPTC record, the Photoshop
// resources, the ICC profile, PrintIM); then the camera's measurement tables (OECF, spatial
// frequency response, device settings, colour filter pattern). The capture time, the camera
// and lens, the UserComment, the GPS IFD, the orientation, the texts (description, artist,
// copyright) and the dimensions are never given up: a block that cannot fit with them is not
// carried.
const std::initializer_list<std::initializer_list<Part>> kGivenUpInTurn = {
    {{EXIF_TAG_MAKER_NOTE, {EXIF_IFD_EXIF}}},
    {{EXIF_TAG_XML_PACKET, {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_INTEROPERABILITY}},
     {EXIF_TAG_IPTC_NAA, {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_INTEROPERABILITY}},
     {EXIF_TAG_IMAGE_RESOURCES, {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_INTEROPERABILITY}},
     {EXIF_TAG_INTER_COLOR_PROFILE, {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_INTEROPERABILITY}},
     {EXIF_TAG_PRINT_IMAGE_MATCHING, {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_INTEROPERABILITY}}},
    {{EXIF_TAG_OECF, {EXIF_IFD_EXIF}},
     {EXIF_TAG_SPATIAL_FREQUENCY_RESPONSE, {EXIF_IFD_EXIF}},
     {EXIF_TAG_DEVICE_SETTING_DESCRIPTION, {EXIF_IFD_EXIF}},
     {EXIF_TAG_NEW_CFA_PATTERN, {EXIF_IFD_EXIF}},
     {EXIF_TAG_CFA_PATTERN, {EXIF_IFD_0, EXIF_IFD_EXIF}}},
};

void remove_tag(ExifContent* ifd, ExifTag tag) {
  if (ExifEntry* e = exif_content_get_entry(ifd, tag)) exif_content_remove_entry(ifd, e);
}

// `tag` in `ifd` holding one SHORT or LONG value, in place of what was there.
void set_one_value(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, uint32_t value) {
  remove_tag(data->ifd[ifd], tag);
  const ExifByteOrder order = exif_data_get_byte_order(data);
  unsigned char bytes[4] = {};
  if (format == EXIF_FORMAT_SHORT)
    exif_set_short(bytes, order, static_cast<ExifShort>(value));
  else
    exif_set_long(bytes, order, value);
  add_exif_entry(data->ifd[ifd], tag, format, 1, bytes, exif_format_get_size(format));
}

void drop_thumbnail(ExifData* data) {
  ExifContent* ifd1 = data->ifd[EXIF_IFD_1];
  while (ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[ifd1->count - 1]);
  std::free(data->data);  // libexif's default allocator
  data->data = nullptr;
  data->size = 0;
}

// The block as libexif writes it; empty when it writes nothing.
std::string saved_block(ExifData* data) {
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> held(saved, &std::free);
  if (!saved || size <= 6) return {};
  return std::string(reinterpret_cast<const char*>(saved), size);
}

}  // namespace

bool exif_block_reads(std::string_view block) {
  ExifDataPtr data =
      load_exif_block({reinterpret_cast<const unsigned char*>(block.data()), block.size()});
  if (!data) return false;
  // libexif keeps no entry for the sub-IFD pointers, so IFD0 counts through what hangs from it.
  for (ExifIfd ifd : {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY})
    if (data->ifd[ifd]->count > 0) return true;
  return false;
}

std::string exif_block_for_copy(std::string_view block, uint32_t width, uint32_t height,
                                uint32_t orientation) {
  ExifDataPtr data =
      load_exif_block({reinterpret_cast<const unsigned char*>(block.data()), block.size()});
  if (!data) return {};
  drop_thumbnail(data.get());

  set_one_value(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, width);
  set_one_value(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, height);
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  if (exif_content_get_entry(ifd0, EXIF_TAG_IMAGE_WIDTH))
    set_one_value(data.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, EXIF_FORMAT_LONG, width);
  if (exif_content_get_entry(ifd0, EXIF_TAG_IMAGE_LENGTH))
    set_one_value(data.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, EXIF_FORMAT_LONG, height);
  const uint32_t o = orientation >= 1 && orientation <= 8 ? orientation : 1;
  if (o != 1 || exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION))
    set_one_value(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, o);

  std::string saved = saved_block(data.get());
  for (const auto& step : kGivenUpInTurn) {
    if (saved.size() <= kMaxSegmentPayload) break;
    for (const Part& part : step)
      for (ExifIfd ifd : part.ifds) remove_tag(data->ifd[ifd], part.tag);
    saved = saved_block(data.get());
  }
  if (saved.size() > kMaxSegmentPayload) return {};
  return saved;
}

}  // namespace quillmar::exif
