/*
 * Reads the orientation tag through libexif and answers 1, the EXIF value for an upright image,
 * when it is missing, too short or of another type.
 */
#include "exif/orientation.h"

#include <libexif/exif-utils.h>

#include "exif/exif_block.h"

namespace quillmar::exif {

uint32_t read_file_orientation(const std::filesystem::path& path) {
  auto data = load_exif_data(path);
  if (!data) return 1;
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!e || !e->data || e->components == 0) return 1;
  // Multi-byte values are stored in the file's own byte order, so decoding needs it.
  ExifByteOrder order = exif_data_get_byte_order(data.get());
  switch (e->format) {
    case EXIF_FORMAT_BYTE:
      return e->size >= 1 ? e->data[0] : 1;
    case EXIF_FORMAT_SHORT:
      return e->size >= 2 ? exif_get_short(e->data, order) : 1;
    case EXIF_FORMAT_LONG:
      return e->size >= 4 ? exif_get_long(e->data, order) : 1;
    default:
      return 1;
  }
}

}  // namespace quillmar::exif
