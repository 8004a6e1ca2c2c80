// libFuzzer target: the strict JSON reader over arbitrary bytes. Whatever it reads, the
// writer writes without refusing any string, and the text written reads back as the same value.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_write.h"

using namespace quillmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (!value) {
    if (value.error().outermost().empty()) std::abort();
    return 0;
  }
  std::string written;
  if (!write_json_compact(*value, written)) std::abort();
  auto again = parse_json(written);
  if (!again || *again != *value) std::abort();
  return 0;
}
