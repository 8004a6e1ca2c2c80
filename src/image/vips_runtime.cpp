#include "image/vips_runtime.h"

#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace quillmar::image {

namespace {

// libvips reports damaged input as warnings of its own; the caller gets the error value, so
// these only go to the debug log instead of standard error.
void vips_log_handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  LOG_DEBUG("quillmar_desktop_lib::image", "libvips: {}", message ? message : "");
}

}  // namespace

void ensure_vips_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quillmar") != 0) return;
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      vips_log_handler, nullptr);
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
