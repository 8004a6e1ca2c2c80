/*
 * Turns a folder tree into photo groups in two stages. The walk files each photo under a key of
 * parent folder and lower-cased stem in a sorted map, so members meet whatever order the file
 * system lists them in. Then each map entry becomes one group with its hashed file, its render
 * file and its member roles. The scan result travels through the walk to collect the count and the
 * rejected paths.
 */
#include "catalog/photo_groups.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/photo_kind.h"
#include "core/text.h"
#include "platform/catalog_fs.h"

namespace fs = std::filesystem;

namespace quillmar::catalog {

namespace {

// Only the last extension goes: "a.b.jpg" gives "a.b". A name with no dot, or with its only dot in
// front, stays whole.
std::string stem_text(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

using GroupMap = std::map<std::pair<std::string, std::string>, std::vector<fs::path>>;

void consider_file(const fs::path& path, GroupMap& groups, PhotoScan& scan) {
  const std::string name = path.filename().string();
  if (name.empty() || name.front() == '.') return;
  if (classify_photo_extension(name) == PhotoFileKind::Other) return;
  const std::string text = path.string();
  if (!is_valid_utf8(text)) {
    scan.rejected_paths.push_back(utf8_lossy(text));
    return;
  }
  // Lower-casing touches ASCII only, so "IMG_1.CR2" and "img_1.jpg" in one folder share a key,
  // while stems that differ in the case of other letters stay apart.
  groups[{path.parent_path().string(), ascii_lower(stem_text(name))}].push_back(path);
  ++scan.files_seen;
}

void walk(const fs::path& root, GroupMap& groups, PhotoScan& scan) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;  // unreadable or vanished: pass over
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      // The link's own status is asked for, so a link is neither a folder nor a regular file here
      // and a link cycle cannot keep the walk going.
      auto status = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(status))
        pending.push_back(it->path());
      else if (fs::is_regular_file(status))
        consider_file(it->path(), groups, scan);
    }
  }
}

PhotoGroup make_group(std::vector<fs::path> files) {
  // All members share a folder, so ordering by file name is ordering by path.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  PhotoGroup g;
  const fs::path* first_raw = nullptr;
  const fs::path* first_other = nullptr;
  for (auto& f : files) {
    bool raw = classify_photo_extension(f.filename().string()) == PhotoFileKind::Raw;
    if (raw && !first_raw) first_raw = &f;
    if (!raw && !first_other) first_other = &f;
  }
  // `files` must not be empty, since front() is the fallback; a map key exists only once a file
  // was added. With "a.jpg" and "a.png" there is no raw member, so both paths are "a.jpg".
  g.primary_path = first_raw ? *first_raw : files.front();
  g.render_path = first_other ? *first_other : files.front();
  const bool mixed = first_raw && first_other;
  for (auto& f : files) {
    std::string role = "original";
    if (mixed)
      role = classify_photo_extension(f.filename().string()) == PhotoFileKind::Raw ? "raw" : "jpeg";
    g.members.push_back({f, std::move(role)});
  }
  return g;
}

}  // namespace

PhotoScan scan_photo_groups(const fs::path& root) {
  PhotoScan scan;
  GroupMap groups;
  auto info = platform::file_info(root, /*follow_links=*/true);
  if (info && info->kind == platform::FileKind::Regular)
    consider_file(root, groups, scan);
  else if (info && info->kind == platform::FileKind::Directory)
    walk(root, groups, scan);
  scan.groups.reserve(groups.size());
  for (auto& [key, files] : groups) scan.groups.push_back(make_group(std::move(files)));
  return scan;
}

}  // namespace quillmar::catalog
