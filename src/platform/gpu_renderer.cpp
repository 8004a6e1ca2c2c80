/*
 * Judges whether hardware drawing is possible by reading environment variables and device files. A
 * request for software rendering is checked first and overrules any device; after that one usable
 * render node or the NVIDIA control device is enough.
 */
#include "platform/gpu_renderer.h"

#include <unistd.h>

#include <system_error>

#include "platform/system_info.h"

namespace quillmar::platform {

namespace {

bool is_set(const std::optional<std::string>& value) {
  // Empty, "0" and "false" count as not set; any other text, even "no", counts as set.
  return value && !value->empty() && *value != "0" && *value != "false";
}

bool forced_software(const GpuSigns& signs) {
  auto env = [&](const char* name) { return signs.env ? signs.env(name) : env_var(name); };
  if (is_set(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  auto driver = env("GALLIUM_DRIVER");
  return driver && (*driver == "llvmpipe" || *driver == "softpipe" || *driver == "swr");
}

// A render node this process may open: what a GPU-backed GL or GBM stack draws through.
bool usable_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec), end;
  // The error code form does not throw: a missing or unreadable folder just yields no node.
  for (; !ec && it != end; it.increment(ec)) {
    // Searching at position 0 only makes this a prefix test: "renderD128" passes, "card0" does
    // not.
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool hardware_renderer_available(const GpuSigns& signs) {
  if (forced_software(signs)) return false;
  if (usable_render_node(signs.dri_dir)) return true;
  std::error_code ec;
  return std::filesystem::exists(signs.nvidia_control, ec);
}

}  // namespace quillmar::platform
