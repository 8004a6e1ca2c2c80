/*
 * Turns ExifTool's parsed JSON into lists of texts and into a map that tells which entry belongs
 * to a requested path. source_map_of indexes the array once; find_source_entry then tries the
 * exact key before it compares bare file names. The pointer it returns points into the map, so the
 * map must outlive it.
 */
#include "exif/exiftool_json.h"

#include "core/text.h"

namespace quillmar::exif {

namespace {

void push_trimmed(std::vector<std::string>& out, std::string_view piece) {
  auto t = trim_white_space(piece);
  if (!t.empty()) out.emplace_back(t);
}

}  // namespace

std::vector<std::string> exiftool_value_list(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    std::string_view s = value.get_ref<const std::string&>();
    size_t start = 0;
    while (true) {
      size_t comma = s.find(',', start);
      push_trimmed(out, s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  } else if (value.is_array()) {
    for (auto& e : value)
      if (e.is_string()) push_trimmed(out, e.get_ref<const std::string&>());
  }
  return out;
}

std::string source_file_key(const Json& element) {
  if (!element.is_object()) return {};
  auto it = element.find("SourceFile");
  if (it == element.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string_view path_file_name(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

SourceMap source_map_of(const Json& array) {
  SourceMap map;
  // Elements without a usable "SourceFile" share the empty key, so the last of them stays.
  for (auto& e : array) map[source_file_key(e)] = e;
  return map;
}

const Json* find_source_entry(const SourceMap& map, std::string_view path) {
  if (auto it = map.find(std::string(path)); it != map.end()) return &it->second;
  std::string_view name = path_file_name(path);
  // A path that ends in a separator has no file name and would otherwise match keys that have none
  // either, such as the empty one.
  if (name.empty()) return nullptr;
  const Json* found = nullptr;
  for (auto& [key, entry] : map) {
    if (path_file_name(key) != name) continue;
    if (found) return nullptr;  // ambiguous
    found = &entry;
  }
  return found;
}

}  // namespace quillmar::exif
