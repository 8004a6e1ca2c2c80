/*
 * Finds the XMP sidecar of a raw photo by building two candidate names from its path. One function
 * looks on disk and answers the first candidate that exists; the other works on the text alone and
 * names both. They share the same stem rule, so a sidecar found by one is among the names the
 * other gives.
 */
#include "exif/metadata_source.h"

#include <filesystem>

#include "core/photo_kind.h"
#include "core/text.h"
#include "platform/catalog_fs.h"

namespace quillmar::exif {

namespace {

// The name without its last extension; a name whose only dot leads keeps its whole text.
std::string file_stem(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string metadata_source_path(const std::string& photo_path) {
  if (classify_photo_extension(photo_path) != PhotoFileKind::Raw) return photo_path;
  std::filesystem::path p(photo_path);
  std::string name = p.filename().string();
  if (name.empty() || !p.has_parent_path()) return photo_path;
  auto parent = p.parent_path();
  std::string stem = file_stem(name);
  // For "/p/a.b.cr2" this tries "/p/a.b.xmp" first and "/p/a.b.cr2.xmp" second.
  if (is_valid_utf8(stem)) {
    auto sidecar = parent / (stem + ".xmp");
    if (platform::is_file_following_links(sidecar)) return sidecar.string();
  }
  if (is_valid_utf8(name)) {
    auto sidecar = parent / (name + ".xmp");
    if (platform::is_file_following_links(sidecar)) return sidecar.string();
  }
  return photo_path;
}

std::vector<std::string> raw_sidecar_paths(const std::string& path) {
  auto slash = path.rfind('/');
  // The folder keeps its slash, so a bare file name simply yields relative sidecar names.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return {};
  return {folder + file_stem(name) + ".xmp", folder + name + ".xmp"};
}

}  // namespace quillmar::exif
