#pragma once
// The subfolders of one folder, as the folder browser shows them: real folders only (never a
// link to one), names beginning with "." left out.

#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

struct Subfolder {
  std::string name;           // raw bytes of the entry name
  bool has_children = false;  // holds at least one folder that would itself be listed
};

// In the order the system reports them; none when the folder cannot be listed.
// `has_children` reads each subfolder only up to its first qualifying entry.
std::optional<std::vector<Subfolder>> list_subfolders(const std::string& path);

}  // namespace quillmar::platform
