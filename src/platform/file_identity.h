#pragma once
// Tells a program file apart from a rewritten or replaced file at the same path.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmar::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;  // nanoseconds since 1970
  int64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); none when the query fails.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace quillmar::platform
