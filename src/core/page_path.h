#pragma once
// The one gate for file-system paths that come from the page. Every command that hands a
// page-supplied path to a file call reads it through here first, so a path cut short at a NUL
// byte, or a relative one that would land in the program's working folder, never reaches the
// file system.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar {

enum class PagePathRule {
  Absolute,  // destinations and roots: refused unless absolute ("" and "." included)
  AnyForm,   // other paths (a source to read, a folder to watch): only the NUL rule
};

// Refuses a path holding a NUL byte ("path holds a NUL byte: …"), and under `Absolute` one that
// is not absolute ("not an absolute path: …"). Runs after a command's own empty-path check.
Status check_page_path(std::string_view path, PagePathRule rule = PagePathRule::Absolute);

}  // namespace quillmar
