#pragma once
// A depth-first walk of the regular files under a folder, each folder in the order the system
// lists it. Links below the root are never followed; entries that cannot be read are skipped.

#include <functional>
#include <string>

namespace quillmar::platform {

// Calls `visit` with the path of every regular file: the root text joined with the names
// below it by "/". `max_depth` 1 visits only the root's own files; 0 means no limit. A root
// that is itself a regular file (links followed) is visited alone; a missing root visits
// nothing.
void walk_regular_files(const std::string& root, int max_depth,
                        const std::function<void(const std::string& path)>& visit);

}  // namespace quillmar::platform
