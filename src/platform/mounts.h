#pragma once
// The mount table and what it says about drives: which mounted file system holds a path,
// whether a path is really a mount point, the removable mount roots, and a mount's UUID,
// label and capacity. Tests replace the whole source with a fake (set_mount_source).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

struct MountEntry {
  std::string mount_point;  // unescaped path text
  std::string source;       // e.g. /dev/sdb1
  std::string fs_type;
  unsigned dev_major = 0;
  unsigned dev_minor = 0;
};

class MountSource {
 public:
  virtual ~MountSource() = default;
  // Real file systems only (pseudo file systems dropped), in mount order.
  virtual std::vector<MountEntry> mounts() = 0;
  // Folders under which removable drives are mounted.
  virtual std::vector<std::string> removable_roots() = 0;
  virtual std::optional<std::string> uuid_of(const MountEntry& mount) = 0;
  virtual std::optional<std::string> label_of(const MountEntry& mount) = 0;
  virtual std::optional<int64_t> total_bytes(const std::string& mount_point) = 0;
  // The disk behind the mount says it is removable (/sys/block/<disk>/removable).
  virtual bool removable_device(const MountEntry& mount) = 0;
};

// The system's source: /proc/self/mountinfo, /dev/disk/by-uuid and by-label (libblkid as
// fallback), statvfs, and the roots /media/$USER, /run/media/$USER, /media, /mnt.
std::shared_ptr<MountSource> system_mount_source();

// The process-wide source (the system's unless a test installed another).
std::shared_ptr<MountSource> mount_source();
void set_mount_source(std::shared_ptr<MountSource> source);

// Parses mountinfo text; lines of the file system types in `pseudo_types` are dropped.
std::vector<MountEntry> parse_mountinfo(const std::string& text,
                                        const std::vector<std::string>& pseudo_types);

// Decodes the \ooo escapes of mountinfo and the \xHH escapes of /dev/disk/by-label names.
std::string unescape_octal(const std::string& text);
std::string unescape_hex(const std::string& text);

// True when `path` equals `base` or lies below it, comparing whole components.
bool path_within(const std::string& path, const std::string& base);

// The mount that holds `path` (the longest mount point that contains it), or none.
std::optional<MountEntry> mount_holding(MountSource& source, const std::string& path);

// The removable drive mount holding `path`: a mount point strictly below one of the removable
// roots. None for anything else (the internal disk).
std::optional<MountEntry> removable_mount_holding(MountSource& source, const std::string& path);

// True when `path` lies at or below a removable root.
bool under_removable_root(MountSource& source, const std::string& path);

// True when `path` is exactly the mount point of a mounted file system.
bool is_mount_point(MountSource& source, const std::string& path);

}  // namespace quillmar::platform
