#pragma once
// The file-system calls of the catalogue's commands: metadata queries, copies that never
// overwrite by accident, replacing copies, renames, deletes and scratch folders.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace quillmar::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
  int64_t mtime_sec = 0;   // seconds since 1970 (negative before)
  int64_t mtime_nsec = 0;  // 0..999,999,999
};

// A metadata query. With `follow_links` false a symbolic link answers as itself. The error
// text is the system's ("No such file or directory (os error 2)"); `errno_out` gets the number.
Result<FileInfo> file_info(const std::filesystem::path& path, bool follow_links = true,
                           int* errno_out = nullptr);

// Anything at all answers a metadata query at `path` (links followed).
bool path_answers(const std::filesystem::path& path);
// Something is at `path`, a dangling link included.
bool path_taken(const std::filesystem::path& path);
// A regular file, links not followed.
bool is_plain_file(const std::filesystem::path& path);
// A regular file, links followed.
bool is_file_following_links(const std::filesystem::path& path);
// A folder, links followed.
bool is_folder(const std::filesystem::path& path);
// Size in bytes, 0 when the query fails.
uint64_t file_size_or_zero(const std::filesystem::path& path);

// Creates the folder with all missing parents; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);

// The outcome of a copy that must not overwrite: `exists` tells "the name is taken" apart
// from every other failure.
struct CopyNewError {
  bool exists = false;
  std::string text;
};
// Copies `src` to a new file `dst` (placed whole, never replacing; platform/no_overwrite.h),
// with the source's permission bits. On failure nothing is left at `dst`.
tl::expected<void, CopyNewError> copy_to_new_file(const std::filesystem::path& src,
                                                  const std::filesystem::path& dst);

// Copies `src` over `dst`: a temporary file beside `dst` is written, synced and renamed, so
// `dst` holds the old or the new content, never a part. A link at `dst` is followed and what
// is not a regular file refused (platform/file_io.h `replacement_target`).
Status copy_replacing(const std::filesystem::path& src, const std::filesystem::path& dst);

// A fresh temporary name beside `final_path` for writing before a rename
// (platform/temp_journal.h).
std::filesystem::path temp_sibling(const std::filesystem::path& final_path);

// Deletes one file; false when it could not be deleted.
bool remove_file(const std::filesystem::path& path);
// Deletes one file; the error is the system error text.
Status remove_file_checked(const std::filesystem::path& path);

// A new private folder "<parent>/<prefix>XXXXXX" made by mkdtemp (mode 0700).
Result<std::filesystem::path> make_scratch_folder(const std::filesystem::path& parent,
                                                  const std::string& prefix);
// Deletes a folder and everything in it; false when that failed.
bool remove_tree(const std::filesystem::path& path);

}  // namespace quillmar::platform
