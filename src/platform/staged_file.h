#pragma once
// A new file written under a temporary name beside its final path (platform/temp_journal.h)
// and renamed over that path only once it is complete and synced, so a failed or killed run
// never leaves a broken file under the final name nor destroys the one that was there. Dropped
// without `commit`, the temporary file is removed; a killed run's goes with the next start.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "platform/writeback.h"

namespace quillmar::platform {

class StagedFile {
 public:
  // Fails when the temporary file cannot be made, or when what stands at the final path is
  // not a regular file (platform/file_io.h `replacement_target`: a link is followed, and the
  // temporary file is made beside the file it names). The error is the system error text or
  // that refusal.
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

}  // namespace quillmar::platform
