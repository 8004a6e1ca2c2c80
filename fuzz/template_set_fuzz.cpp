// libFuzzer target: the stamp template set reader over arbitrary text. A set that reads
// writes to text that reads back as the same set and writes to the same text again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "templates/template_set.h"

using namespace quillmar::templates;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = parse_template_set(text);
  if (!set) {
    if (set.error().outermost().empty()) std::abort();
    return 0;
  }
  std::string written = write_template_set(*set);
  auto again = parse_template_set(written);
  if (!again || !(*again == *set) || write_template_set(*again) != written) std::abort();
  return 0;
}
