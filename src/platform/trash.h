#pragma once
// The freedesktop trash (GIO): a file or folder moved there can be put back from the
// desktop's file manager.

#include <string>

#include "core/error.h"

namespace quillmar::platform {

// Makes `path` absolute with its folders resolved (a link in the last place is trashed as the
// link, never the file it points to; a missing path fails here), then moves it to the trash. The
// error text is the system's or GIO's description.
Status move_to_trash(const std::string& path);

}  // namespace quillmar::platform
