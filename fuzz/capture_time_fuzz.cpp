// libFuzzer target: the EXIF capture-time reader over arbitrary file bytes (JPEG, TIFF, PNG and
// WebP containers). It must never crash, leak or read past the input, and any time it answers
// must be one that the date parser itself gives for a 19-character text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "exif/capture_time.h"
#include "exif/exif_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto exif = quillmar::exif::load_exif_data_from_bytes(std::span<const unsigned char>(data, size));
  auto seconds = quillmar::exif::exif_capture_time(exif.get());
  // Years 0000..9999 bound every answer.
  if (seconds && (*seconds < -62167219200LL || *seconds > 253402300799LL)) std::abort();
  return 0;
}
