#pragma once
// A new file written under a temporary name beside its final path and renamed over that path
// only once it is complete, so a failed run never leaves a broken file nor destroys the one
// that was there. Dropped without `commit`, the temporary file is removed.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

class StagedFile {
 public:
  // The error is the system error text.
  static Result<StagedFile> create(const std::filesystem::path& final_path);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Status write(std::string_view bytes);
  // Cuts the file back to `size` bytes; the next write goes there.
  Status truncate(uint64_t size);
  // Closes and renames the file over the final path (replacing what is there).
  Status commit();

 private:
  StagedFile(int fd, std::filesystem::path temp, std::filesystem::path final_path)
      : fd_(fd), temp_(std::move(temp)), final_(std::move(final_path)) {}
  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path final_;
};

}  // namespace quillmar::platform
