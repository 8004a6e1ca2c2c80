#pragma once
// A new file written under a temporary name beside its final path ("<final>.part-XXXXXX") and
// renamed over that path only once it is complete and synced, so a failed or killed run never
// leaves a broken file under the final name nor destroys the one that was there. Dropped
// without `commit`, the temporary file is removed; a killed run's is removed by the next
// staging into the same folder.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/writeback.h"

namespace quillmar::platform {

class StagedFile {
 public:
  // Fails when the temporary file cannot be made, or when a folder stands at the final path
  // (the rename at the end could never replace it). The error is the system error text.
  static Result<StagedFile> create(const std::filesystem::path& final_path);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Appends; the disk writes of what is written start while the file grows, so `commit` waits
  // for the last few MiB only.
  Status write(std::string_view bytes);
  // Cuts the file back to `size` bytes; the next write goes there.
  Status truncate(uint64_t size);
  // Syncs the file, renames it over the final path (replacing what is there) and syncs the
  // folder.
  Status commit();

 private:
  StagedFile(int fd, std::filesystem::path temp, std::filesystem::path final_path)
      : fd_(fd), temp_(std::move(temp)), final_(std::move(final_path)) {}
  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path final_;
  uint64_t size_ = 0;
  Writeback writeback_;
};

// True for a name that `StagedFile` gives its temporary files: "<name>.part-" and six letters
// or digits.
bool is_staged_file_name(std::string_view name);

// Removes the staged files of killed runs from `folder`: regular files with a staged name, last
// written before this process started (by a margin of the file clock's lag) and not open in
// this process, holding nothing or a zip archive's start. Answers the removed paths.
std::vector<std::filesystem::path> remove_stale_staged_files(const std::filesystem::path& folder);

}  // namespace quillmar::platform
