// libFuzzer target: the EXIF block carried into a re-encoded copy, over arbitrary block bytes
// (the "Exif\0\0" header is put in front when the input lacks it). It must never crash, leak or
// hang, and any block it answers fits one segment, loads again, has no thumbnail and holds the
// copy's size.

#include <libexif/exif-utils.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "exif/carried_exif.h"
#include "exif/exif_block.h"

namespace {

uint32_t long_value(ExifData* data, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
  if (!e || e->format != EXIF_FORMAT_LONG || e->size < 4) std::abort();
  return exif_get_long(e->data, exif_data_get_byte_order(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string block(reinterpret_cast<const char*>(data), size);
  if (!block.starts_with(std::string_view("Exif\0\0", 6))) block.insert(0, "Exif\0\0", 6);
  const std::string carried = quillmar::exif::exif_block_for_copy(block, 70000, 3, 6);
  if (carried.empty()) return 0;
  if (carried.size() > 65533) std::abort();
  auto again = quillmar::exif::load_exif_block(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(carried.data()), carried.size()));
  if (!again || again->size != 0 || again->ifd[EXIF_IFD_1]->count != 0) std::abort();
  if (long_value(again.get(), EXIF_TAG_PIXEL_X_DIMENSION) != 70000 ||
      long_value(again.get(), EXIF_TAG_PIXEL_Y_DIMENSION) != 3)
    std::abort();
  return 0;
}
