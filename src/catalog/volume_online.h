#pragma once
// Whether a volume's recorded mount path can be reached now.

#include <string>

namespace quillmar::catalog {

// Online when the file system answers a metadata query for the path. A path on a removable
// root must also be a real mount point: an empty folder left behind by an unplugged card
// does not count.
bool volume_path_is_online(const std::string& mount_path);

}  // namespace quillmar::catalog
