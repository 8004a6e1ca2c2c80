// libFuzzer target: the EXIF block carried into a re-encoded copy, over arbitrary block bytes
// (the "Exif\0\0" header is put in front when the input lacks it). It must never crash, leak or
// hang, and any block it answers fits one segment, loads again, has no thumbnail, holds the
// copy's size and keeps the source's UserComment, capture time, camera and GPS as they were,
// whatever else a block too large for its segment gave up.

#include <libexif/exif-utils.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "exif/carried_exif.h"
#include "exif/exif_block.h"

namespace {

using quillmar::exif::ExifDataPtr;

uint32_t long_value(ExifData* data, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
  if (!e || e->format != EXIF_FORMAT_LONG || e->size < 4) std::abort();
  return exif_get_long(e->data, exif_data_get_byte_order(data));
}

ExifDataPtr load(const std::string& block) {
  return quillmar::exif::load_exif_block(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(block.data()), block.size()));
}

std::string entry_bytes(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  return e && e->data ? std::string(reinterpret_cast<const char*>(e->data), e->size) : "-";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string block(reinterpret_cast<const char*>(data), size);
  if (!block.starts_with(std::string_view("Exif\0\0", 6))) block.insert(0, "Exif\0\0", 6);
  const bool reads = quillmar::exif::exif_block_reads(block);
  const std::string carried = quillmar::exif::exif_block_for_copy(block, 70000, 3, 6);
  if (carried.empty()) return 0;
  if (carried.size() > 65533) std::abort();
  ExifDataPtr source = load(block), again = load(carried);
  if (!source || !again || again->size != 0 || again->ifd[EXIF_IFD_1]->count != 0) std::abort();
  if (long_value(again.get(), EXIF_TAG_PIXEL_X_DIMENSION) != 70000 ||
      long_value(again.get(), EXIF_TAG_PIXEL_Y_DIMENSION) != 3)
    std::abort();
  // A block with entries outside IFD1 reads; one that reads is carried with them.
  for (ExifIfd ifd : {EXIF_IFD_0, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY})
    if (source->ifd[ifd]->count > 0 && !reads) std::abort();
  const std::pair<ExifIfd, ExifTag> kept[] = {{EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT},
                                              {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
                                              {EXIF_IFD_0, EXIF_TAG_MAKE},
                                              {EXIF_IFD_0, EXIF_TAG_MODEL}};
  for (const auto& [ifd, tag] : kept)
    if (entry_bytes(source.get(), ifd, tag) != entry_bytes(again.get(), ifd, tag)) std::abort();
  if (source->ifd[EXIF_IFD_GPS]->count != again->ifd[EXIF_IFD_GPS]->count) std::abort();
  return 0;
}
