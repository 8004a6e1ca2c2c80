#pragma once
// Whole-file and file-start reads, and crash-safe replacement of files.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

// The text of an OS error number in the form "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// Opens the file for reading (closed on exec) and answers the descriptor, which the caller
// then owns. The error is the system error text.
Result<int> open_for_reading(const std::filesystem::path& path);
// Opens and closes the file again: a missing or unreadable file is told apart by the system's
// reason before a library that would only say "cannot open" is handed the name.
Status check_readable(const std::filesystem::path& path);

// Writes all `size` bytes to `fd`, writing again after a signal or a short write; false when
// the system refuses.
bool write_all(int fd, const void* data, size_t size);

// Reads the whole file. Files beyond `max_bytes` fail with "file is larger than N bytes".
Result<std::string> read_whole_file(const std::filesystem::path& path, size_t max_bytes = size_t(1)
                                                                                          << 30);

// Reads up to `cap` bytes of the file's start into `buf`, looping over short reads until `cap`
// or the end, and answers how many it read. The error is the system error text.
Result<size_t> read_file_start(const std::filesystem::path& path, unsigned char* buf, size_t cap);

// The file a replacing write of `path` puts its content in: `path` itself, or, when `path` is a
// symbolic link, the file at the end of its links (the links stay as they are). A link whose
// end does not exist yet lands there, so the file is created where the link points. What
// exists and is not a regular file is refused, so that a save never turns it into one: a
// folder with the text of EISDIR, anything else (a named pipe, a device, a socket) with
// "<path> is a <kind>, not a regular file", or through links "<path> leads to <end>, a <kind>,
// not a regular file". Other errors are the system error text.
Result<std::filesystem::path> replacement_target(const std::filesystem::path& path);

// Replaces `path` with `bytes`: a temporary file in the same folder is written, synced and
// renamed over the target, so a crash leaves either the old or the new content. The new
// file gets `mode`. A link is followed and what is not a regular file refused, as
// `replacement_target` says. The error is the system error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode = 0600);

// Puts a finished temporary file in the place of `target`: syncs the data of `fd` (the open
// temporary, which this closes), renames `temp` over `target` and syncs the folder, so after a
// crash `target` holds its old content or all of the new one. Every write that replaces a file
// ends here. `target` is resolved by `replacement_target` just before the rename, so `temp`
// belongs beside the file that call answers. On failure `temp` is removed; the error is the
// system error text or the refusal.
Status commit_replacing(int fd, const std::filesystem::path& temp,
                        const std::filesystem::path& target);

// The same for a temporary that another program wrote and closed: it is opened again to sync it.
Status commit_replacing(const std::filesystem::path& temp, const std::filesystem::path& target);

// Renames `path` to a free name "<name>.<suffix>", "<name>.<suffix>.1", ... beside it and
// answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                         std::string_view suffix);

}  // namespace quillmar::platform
