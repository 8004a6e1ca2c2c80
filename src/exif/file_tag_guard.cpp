#include "exif/file_tag_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/text.h"
#include "exif/tag_name.h"

namespace quillmar::exif {

namespace {

// From ExifTool's Extra table as packaged here: every tag of the System group, and the
// File-group tags that act on the file, on other files or on the file's layout rather than on a
// metadata value. Lower case: ExifTool matches tag names without regard to case.
constexpr std::array<std::string_view, 31> kFileTags = {
    // System
    "basename", "directory", "fileaccessdate", "fileattributes", "fileblockcount", "fileblocksize",
    "filecreatedate", "filedeviceid", "filedevicenumber", "filegroupid", "filehardlinks",
    "fileinodechangedate", "fileinodenumber", "filemodifydate", "filename", "filepath",
    "filepermissions", "filesize", "fileuserid", "resourceforksize", "zoneidentifier",
    // File group
    "symlink", "hardlink", "testname", "geotag", "geosync", "geotime", "forcewrite",
    "exifbyteorder", "exifunicodebyteorder",
    // every tag at once
    "all"};

// Groups whose tags all describe the file (File, System) or live outside it (MacOS: Spotlight
// items and extended attributes).
constexpr std::array<std::string_view, 3> kFileGroups = {"file", "system", "macos"};

bool is_file_tag(std::string_view tag) {
  std::string lower = ascii_lower(tag);
  if (lower.starts_with("mditem") || lower.starts_with("xattr")) return true;
  return std::find(kFileTags.begin(), kFileTags.end(), lower) != kFileTags.end();
}

// A group may carry its family number in front: "1System", "0File".
bool is_file_group(std::string_view group) {
  while (!group.empty() && group.front() >= '0' && group.front() <= '9') group.remove_prefix(1);
  std::string lower = ascii_lower(group);
  return std::find(kFileGroups.begin(), kFileGroups.end(), lower) != kFileGroups.end();
}

}  // namespace

Status check_metadata_tag(std::string_view name) {
  QTRY_VOID(check_tag_name(name));
  std::string_view body = name;
  if (body.back() == '#') body.remove_suffix(1);
  std::string_view group;
  std::string_view tag = body;
  if (size_t colon = body.find(':'); colon != std::string_view::npos) {
    group = body.substr(0, colon);
    tag = body.substr(colon + 1);
  }
  if (is_file_tag(tag) || is_file_group(group))
    return fail(fmt::format("not a metadata tag: {}", name));
  return {};
}

}  // namespace quillmar::exif
