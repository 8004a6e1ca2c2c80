/*
 * Asks the file system first and the mount table second, so a path that cannot be queried or does
 * not exist is offline without the mounts being consulted.
 */
#include "catalog/volume_online.h"

#include <filesystem>

#include "platform/mounts.h"

namespace quillmar::catalog {

bool volume_path_is_online(const std::string& mount_path) {
  std::error_code ec;
  auto st = std::filesystem::status(mount_path, ec);
  if (ec || !std::filesystem::exists(st)) return false;
  auto source = platform::mount_source();
  if (mount_path != "/" && platform::under_removable_root(*source, mount_path))
    return platform::is_mount_point(*source, mount_path);
  return true;
}

}  // namespace quillmar::catalog
