#pragma once
// Safely ejecting a camera card or another removable drive: unmounted, then powered off.
// The system drive and fixed or network drives are refused.

#include <chrono>
#include <functional>
#include <string>

#include "commands/command.h"
#include "platform/mounts.h"
#include "platform/udisks_eject.h"

namespace quillmar::commands {

// Attempts at unmounting a busy drive, and the pause after each failed one.
inline constexpr int kEjectAttempts = 5;
inline constexpr std::chrono::milliseconds kEjectPause{300};

// `path` is the drive's mount point as the listing gave it (trailing "/" allowed). Every
// refusal and failure is one message.
Status eject_volume(const std::string& path, platform::MountSource& mounts,
                    platform::VolumeEjector& ejector, const std::function<void()>& pause = nullptr);

Result<Json> cmd_volumes_eject(CommandContext& ctx);

}  // namespace quillmar::commands
