#pragma once
// The grouping of a folder tree's photo files into catalogue assets: the files of one shot
// that share folder and base name, such as a raw file and the JPEG the camera wrote beside it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::catalog {

struct GroupMember {
  std::filesystem::path path;
  std::string role;  // "raw" / "jpeg" in a mixed group, else "original"
};

struct PhotoGroup {
  std::filesystem::path primary_path;  // first raw member, else the first member (hashed)
  std::filesystem::path render_path;   // first non-raw member, else the first member
  std::vector<GroupMember> members;    // sorted by path
};

struct PhotoScan {
  std::vector<PhotoGroup> groups;  // in key order: parent text, then lower-cased stem
  uint64_t files_seen = 0;         // members of all groups
  // Photo files whose path is not valid UTF-8: the catalogue could neither store nor find
  // them again by their text, and two of them could collapse into one name, so they are
  // reported instead of grouped. Their paths are shown with invalid bytes replaced.
  std::vector<std::string> rejected_paths;
};

// Walks the tree under `root` (followed when it is a link; links below it are neither
// followed nor counted), keeping regular photo files whose name does not start with ".".
// Unreadable folders and entries, and folders that vanish during the walk, are passed over.
// Never fails. A root that is itself a photo file gives one group holding it.
PhotoScan scan_photo_groups(const std::filesystem::path& root);

// The text a rejected file is reported with.
inline constexpr const char* kNotUtf8Message = "file name is not valid UTF-8";

}  // namespace quillmar::catalog
