#pragma once
// Calls on an open file descriptor: exclusive creation, reads at an offset, the size of a
// regular file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace quillmar::platform {

// Creates `path` for writing, never opening a file that is already there, closed on exec. The
// caller owns the descriptor. The error is the system error text.
Result<int> create_new_file(const std::filesystem::path& path, mode_t mode);

// Reads exactly `length` bytes at `offset` into `out`, reading again after a signal or a short
// read. A file that ends first fails with "the file got shorter while it was read"; other
// failures are the system error text.
Status read_exactly_at(int fd, void* out, size_t length, uint64_t offset);

// The size of the regular file open at `fd`; none for folders, pipes, devices or a failed query.
std::optional<uint64_t> regular_file_size(int fd);

}  // namespace quillmar::platform
