/*
 * Checks how hardware_renderer_available() weighs device files against environment overrides. Each
 * table row becomes a fresh temporary folder and a lookup function, both handed over in GpuSigns,
 * so a row describes a whole machine without needing its hardware. The answer is then compared
 * with the row's expectation under a trace that names the row.
 */
#include "platform/gpu_renderer.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct Case {
  const char* name;
  std::vector<const char*> dri_entries;  // names made inside the device folder
  bool nvidia = false;
  std::map<std::string, std::string> env;
  bool expected;
};

TEST(HardwareRendererAvailable, JudgesFromDeviceNodesAndMesaOverrides) {
  // The llvmpipe row has both a render node and the NVIDIA control file yet expects false: a
  // software override must win over either device sign.
  const Case cases[] = {
      {"no device folder (a VM or Xvfb without a card)", {}, false, {}, false},
      {"card node only, no render node", {"card0", "by-path"}, false, {}, false},
      {"a render node", {"card0", "renderD128"}, false, {}, true},
      {"proprietary NVIDIA without render node", {}, true, {}, true},
      {"render node but software forced",
       {"renderD128"},
       false,
       {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
       false},
      {"software switch set to 0 keeps the card",
       {"renderD128"},
       false,
       {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       true},
      {"llvmpipe named as the driver",
       {"renderD129"},
       true,
       {{"GALLIUM_DRIVER", "llvmpipe"}},
       false},
      {"a hardware driver named", {"renderD128"}, false, {{"GALLIUM_DRIVER", "radeonsi"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    GpuSigns signs;
    signs.dri_dir = dir / "dri";
    signs.nvidia_control = dir / "nvidiactl";
    // An empty list leaves the folder itself missing, not merely empty.
    if (!c.dri_entries.empty()) fs::create_directory(signs.dri_dir);
    for (const char* entry : c.dri_entries) write_file(signs.dri_dir / entry, "");
    if (c.nvidia) write_file(signs.nvidia_control, "");
    // Answering nullopt keeps an unset variable distinct from one set to "0".
    signs.env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(hardware_renderer_available(signs), c.expected);
  }
}

}  // namespace
}  // namespace quillmar::platform
