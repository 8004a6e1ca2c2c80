#pragma once
// Tags a page may name for a write are real metadata only. ExifTool also "writes" tags that act
// on the file itself (FileName and Directory move it, SymLink and HardLink make links,
// FilePermissions and the file dates change the inode) and pseudo tags such as Geotag (reads a
// track-log file) or `all` (deletes every tag); none of them may be reached from the page.

#include <string_view>

#include "core/error.h"

namespace quillmar::exif {

// The tag-name check of check_tag_name, then the refusal "not a metadata tag: {}" (the name as
// given) for a file-system or pseudo tag, written bare or under any group (any case, with or
// without a family number or "#"), for `all` under any group, and for any tag of the File,
// System or MacOS groups.
Status check_metadata_tag(std::string_view name);

}  // namespace quillmar::exif
