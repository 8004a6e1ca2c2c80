/*
 * Asks ExifTool once for the people and keyword tags of a set of files, reduces each reported
 * element to two lists and hands these out in request order. Entries are keyed by the path
 * ExifTool reported, so a request is looked up by its exact path first and by bare file name
 * second.
 */
#include "exif/people_keywords.h"

#include <algorithm>
#include <map>

#include "core/json.h"
#include "exif/exiftool_json.h"
#include "exif/exiftool_read.h"

namespace quillmar::exif {

namespace {

struct Lists {
  std::vector<std::string> people;
  std::vector<std::string> keywords;
};

Lists lists_of(const Json& element) {
  Lists out;
  if (!element.is_object()) return out;
  auto field = [&](const char* key) {
    auto it = element.find(key);
    return it == element.end() ? std::vector<std::string>{} : exiftool_value_list(*it);
  };
  out.people = field("PersonInImage");
  // The second tag is a fallback, not an addition: its names count only when the first tag gave
  // none.
  if (out.people.empty()) out.people = field("PersonInImageName");
  out.keywords = field("Keywords");
  // Keywords "sea", "sky" and subjects "sky", "sand" give "sea", "sky", "sand": the IPTC order
  // leads and a shared word is not repeated.
  for (auto& s : field("Subject"))
    if (std::find(out.keywords.begin(), out.keywords.end(), s) == out.keywords.end())
      out.keywords.push_back(s);
  return out;
}

}  // namespace

Result<std::vector<PeopleAndKeywords>> exiftool_read_people_keywords(
    const std::filesystem::path& exiftool, const std::vector<std::string>& paths,
    const ExiftoolRunOptions& run_options) {
  std::vector<PeopleAndKeywords> out;
  if (paths.empty()) return out;
  auto answer = QTRY(exiftool_read_tags_with(
      exiftool, paths,
      {"-XMP:PersonInImage", "-XMP:PersonInImageName", "-IPTC:Keywords", "-XMP-dc:Subject"},
      run_options));
  std::map<std::string, Lists> entries;
  for (auto& [key, element] : answer) entries[key] = lists_of(element);

  // File names that occur more than once among the requested paths never match by name.
  std::map<std::string_view, int> requested_names;
  for (auto& p : paths) ++requested_names[path_file_name(p)];

  out.reserve(paths.size());
  for (auto& p : paths) {
    PeopleAndKeywords answer{p, {}, {}};
    const Lists* found = nullptr;
    if (auto it = entries.find(p); it != entries.end()) {
      found = &it->second;
    } else if (auto name = path_file_name(p); !name.empty() && requested_names[name] == 1) {
      // The scan goes on after a first match, because only a full pass shows that no second entry
      // has the same name.
      for (auto& [key, lists] : entries) {
        if (path_file_name(key) != name) continue;
        if (found) {  // reported twice under that name: ambiguous
          found = nullptr;
          break;
        }
        found = &lists;
      }
    }
    if (found) {
      answer.people = found->people;
      answer.keywords = found->keywords;
    }
    out.push_back(std::move(answer));
  }
  return out;
}

}  // namespace quillmar::exif
