#pragma once
// Sequential reads of a local file in caller-sized pieces. The file is opened for reading
// only and without a lock, so other programs may go on using it.

#include <cstddef>
#include <filesystem>

#include "core/error.h"

namespace quillmar::platform {

class FileReader {
 public:
  // Fails with the system's text ("No such file or directory (os error 2)").
  static Result<FileReader> open(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  // Up to `cap` bytes; 0 at end of file. An interrupted read is retried.
  Result<size_t> read(char* buf, size_t cap);

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quillmar::platform
