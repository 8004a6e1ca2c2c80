#pragma once
// The drives of the machine as the browser shows them: every mounted file system that is a
// removable, fixed or network drive, and which of them are camera memory cards.

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "platform/mounts.h"

namespace quillmar::commands {

enum class DriveKind { Removable, Fixed, Remote };

struct DriveRoot {
  std::string name;  // the label, else the mount point's last component
  std::string path;  // the mount point
  DriveKind kind = DriveKind::Fixed;
  bool system = false;  // the mount holding "/"
  platform::MountEntry mount;
};

// One entry per mount point (a later mount over the same point hides the earlier), in mount
// order; mount points that are not folders (bind-mounted files) are left out.
std::vector<DriveRoot> enumerate_drives(platform::MountSource& source);

// A camera writes one of these folders at the root of its card.
bool is_camera_card(const std::string& root);

// Camera cards only: removable drives with a camera folder, sorted by name.
Json list_volumes(platform::MountSource& source);
// Removable, fixed and network drives except the system drive; cards first, then by name.
Json list_mounts(platform::MountSource& source);

Result<Json> cmd_browse_list_volumes(CommandContext& ctx);
Result<Json> cmd_browse_list_mounts(CommandContext& ctx);

}  // namespace quillmar::commands
