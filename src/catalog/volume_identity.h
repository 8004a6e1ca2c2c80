#pragma once
// Which volume a folder lies on, and how that volume is recognised again. A root on a drive
// mounted under a removable mount root belongs to that drive, known by its file-system UUID;
// everything else belongs to the one volume "Internal Disk" at "/".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::catalog {

struct VolumeIdentity {
  std::string volume_uuid;
  std::string label;
  std::string mount_path;
  std::optional<int64_t> total_bytes;
};

// The mount point of the removable drive that holds `root`, else "/".
std::filesystem::path volume_mount_point(const std::filesystem::path& root);

// The drive's UUID, label and capacity from the mount table; the fallback identity when the
// mount has no UUID (and always for "/"). Never fails.
VolumeIdentity probe_volume_identity(const std::filesystem::path& mount_point);

// "path:" + the mount point; the last component as label ("Internal Disk" when none).
VolumeIdentity fallback_volume_identity(const std::filesystem::path& mount_point);

// A file's path relative to the volume's mount point with "/" between components (no leading
// "/"); its whole path text when it does not lie under the mount point. Invalid UTF-8 is
// replaced.
std::string relative_path_on_volume(const std::filesystem::path& file,
                                    const std::filesystem::path& mount_point);

}  // namespace quillmar::catalog
