#pragma once
// One process-wide lock per file path, held by every writer of a file's metadata (tag writes,
// rating sync, stamping, date shifts) while its ExifTool run lasts, so that two writes of one
// file never interleave and the last one to take the lock leaves its values.

#include <memory>
#include <string>
#include <vector>

namespace quillmar::exif {

class PathWriteLock {
 public:
  // Waits until no other holder has `path`. Paths are compared after making them absolute and
  // lexically normal, so "a/./b.jpg" and "a/b.jpg" share one lock.
  explicit PathWriteLock(const std::string& path);
  ~PathWriteLock();
  PathWriteLock(const PathWriteLock&) = delete;
  PathWriteLock& operator=(const PathWriteLock&) = delete;

  struct Slot;

 private:
  std::string key_;
  std::shared_ptr<Slot> slot_;
};

// The locks of many paths at once, taken in one order (and each path once), so that two
// batches that share files never wait on each other in a circle.
class PathWriteLocks {
 public:
  explicit PathWriteLocks(const std::vector<std::string>& paths);

 private:
  std::vector<std::unique_ptr<PathWriteLock>> locks_;
};

}  // namespace quillmar::exif
