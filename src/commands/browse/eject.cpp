/*
 * Ejects a removable drive named by its mount point. The path must match an entry of a newly made
 * drive list, and only a removable drive other than the system one gets as far as the ejector. A
 * session on the mount's source then unmounts, trying again while the drive is busy, and powers
 * off only after the unmount succeeded.
 */
#include "commands/browse/eject.h"

#include <fmt/format.h>

#include <thread>

#include "commands/browse/drives.h"

namespace quillmar::commands {

Status eject_volume(const std::string& path, platform::MountSource& mounts,
                    platform::VolumeEjector& ejector, const std::function<void()>& pause) {
  // Mount points are compared as exact text, so "/media/CARD/" must lose its slash. A lone "/"
  // stays, and so meets the system drive refusal.
  std::string point = path;
  while (point.size() > 1 && point.back() == '/') point.pop_back();
  std::optional<DriveRoot> drive;
  if (!point.empty())
    for (auto& d : enumerate_drives(mounts))
      if (d.path == point) drive = d;
  if (!drive) return fail(fmt::format("Refusing to eject non-volume path: {}", path));
  if (drive->system) return fail(fmt::format("Refusing to eject the system drive: {}", path));
  if (drive->kind != DriveKind::Removable)
    return fail(fmt::format("Refusing to eject non-removable drive: {}", path));

  auto session = ejector.open(drive->mount.source);
  if (!session)
    return fail(
        fmt::format("Failed to open drive {}: for eject (error {})", point, session.error().code));
  // Only a busy drive is tried again. The pause also follows the last attempt, so five busy
  // answers at 300 ms each take about 1.5 s before the message.
  for (int attempt = 1;; ++attempt) {
    auto unmounted = (*session)->unmount();
    if (unmounted) break;
    if (!unmounted.error().busy)
      return fail(
          fmt::format("Failed to dismount drive {}: (error {})", point, unmounted.error().code));
    if (pause)
      pause();
    else
      std::this_thread::sleep_for(kEjectPause);
    if (attempt == kEjectAttempts)
      return fail(fmt::format(
          "Drive {}: is in use \xE2\x80\x94 close any windows or apps using it (error {})", point,
          unmounted.error().code));
  }
  auto off = (*session)->power_off();
  if (!off)
    return fail(fmt::format("Failed to eject drive {}: (error {})", point, off.error().code));
  return {};
}

Result<Json> cmd_volumes_eject(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  // Created by the first call and shared by later ones.
  static const auto ejector = platform::udisks_ejector();
  QTRY_VOID(eject_volume(path, *platform::mount_source(), *ejector));
  return nullptr;
}

}  // namespace quillmar::commands
