#pragma once
// Changes to the folder tree that never replace what is already there: one new folder, and
// renames that fail when the target name is taken.

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "core/error.h"

namespace quillmar::platform {

struct ChangeError {
  int errnum = 0;
  std::string text;  // "File exists (os error 17)"
};

// mkdir of one folder (its parent must exist).
tl::expected<void, ChangeError> make_folder(const std::filesystem::path& path);

// renameat2(RENAME_NOREPLACE): a target created after any earlier check is never replaced.
// File systems without that flag get a plain rename after an lstat of the target.
tl::expected<void, ChangeError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// A plain rename, for changing only the letter case of a name on a file system that ignores
// case, where the "existing" target is the entry itself.
tl::expected<void, ChangeError> rename_same_entry(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// Both paths name one folder: `b` is a real folder (not a link), with `a`'s device and inode.
bool is_same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quillmar::platform
