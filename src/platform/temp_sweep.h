#pragma once
// Leftovers of interrupted writes. `write_file_atomically` writes ".<name>.tmp-<12 hex>" beside
// its target and renames it; a process killed in between leaves that file for ever. The sweep
// removes exactly those names, below one of the program's own folders.

#include <filesystem>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// True for a name that only an interrupted atomic write of this program leaves behind.
bool is_stale_temp_name(std::string_view name);

// Removes every regular file below `root` (any depth, links not followed) whose name passes
// the test above; answers the removed paths. A missing root removes nothing.
std::vector<std::filesystem::path> sweep_stale_temp_files(const std::filesystem::path& root);

}  // namespace quillmar::platform
