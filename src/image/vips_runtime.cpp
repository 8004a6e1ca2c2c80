#include "image/vips_runtime.h"

#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

namespace quillmar::image {

void ensure_vips_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quillmar") != 0) return;
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    if (!std::getenv("VIPS_CONCURRENCY")) vips_concurrency_set(1);
  });
}

std::string take_vips_error() {
  char* text = vips_error_buffer_copy();
  std::string out = text ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "unknown image library error";
  return out;
}

}  // namespace quillmar::image
