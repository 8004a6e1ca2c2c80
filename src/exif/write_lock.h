#pragma once
// One process-wide lock per file path, held by every writer of a file's metadata (tag writes,
// rating sync, stamping, date shifts) while its ExifTool run lasts, so that two writes of one
// file never interleave and the last one to take the lock leaves its values.

#include <memory>
#include <string>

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

}  // namespace quillmar::exif
