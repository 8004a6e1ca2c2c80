#pragma once
// Whether the machine can draw with a graphics card, judged from cheap signs only (no GL is
// loaded: that alone costs a noticeable part of the window start on a software-only stack).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::platform {

// Where the signs are read; the defaults are the real device folders and environment.
struct GpuSigns {
  std::filesystem::path dri_dir = "/dev/dri";
  std::filesystem::path nvidia_control = "/dev/nvidiactl";
  std::function<std::optional<std::string>(const char*)> env;  // null: the process environment
};

// False when only a software renderer can be had: no usable render node ("renderD*") and no
// proprietary NVIDIA device, or Mesa told to render in software. True otherwise, so a card that
// is there keeps its hardware drawing.
bool hardware_renderer_available(const GpuSigns& signs = {});

}  // namespace quillmar::platform
