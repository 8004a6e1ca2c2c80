/*
 * Builds an ExifTool command that prints JSON, runs it through run_exiftool and turns the answer
 * into results per file. exiftool_read_json gives text values in the order of the paths and
 * matches the entries itself; exiftool_read_tags_with gives the raw objects by source text and
 * leaves the matching to its caller. Both go on after a nonzero exit as long as standard output
 * holds a JSON array, because one exit status stands for the whole batch.
 */
#include "exif/exiftool_read.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "exif/exiftool_config.h"
#include "exif/exiftool_path.h"
#include "exif/metadata_source.h"
#include "exif/tag_name.h"

namespace quillmar::exif {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::exif::read";

// A lone "-" fails for want of a name; "-XMP:Title" hands "XMP:Title" to the name check. The first
// bad argument ends the check.
Status check_tag_args(const std::vector<std::string>& tag_args) {
  for (auto& arg : tag_args) {
    if (arg.size() < 2 || arg[0] != '-') return fail(fmt::format("invalid tag name: {}", arg));
    QTRY_VOID(check_tag_name(std::string_view(arg).substr(1)));
  }
  return {};
}

std::map<std::string, std::string> tag_map_of(const Json& element) {
  std::map<std::string, std::string> tags;
  if (!element.is_object()) return tags;
  for (auto& [key, value] : element.items()) {
    if (key == "SourceFile") continue;
    // Null and object values have no text and are left out, while an array without strings is kept
    // as an empty text.
    if (auto text = exiftool_value_text(value)) tags.emplace(key, std::move(*text));
  }
  return tags;
}

}  // namespace

Json file_tags_json(const FileTags& tags) {
  Json map = Json::object();
  for (auto& [k, v] : tags.tags) map[k] = v;
  return Json{{"file_path", tags.file_path}, {"tags", std::move(map)}};
}

std::optional<std::string> exiftool_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::string out;
      bool first = true;
      for (auto& e : value) {
        if (!e.is_string()) continue;
        // A flag rather than a test for empty output: ["", "a"] must give ", a", while [1, "a"]
        // gives "a".
        if (!first) out += ", ";
        out += e.get_ref<const std::string&>();
        first = false;
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

Result<std::vector<FileTags>> exiftool_read_json(const std::filesystem::path& exiftool,
                                                 const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& tag_names,
                                                 const ExiftoolRunOptions& run_options) {
  std::vector<FileTags> out;
  if (paths.empty()) return out;
  for (auto& name : tag_names) QTRY_VOID(check_tag_name(name));
  // ExifTool without a tag argument prints the tags it finds in general, so an empty request is
  // answered here, with one empty entry per path.
  if (tag_names.empty()) {
    for (auto& p : paths) out.push_back({p, {}});
    return out;
  }
  ExiftoolCommand command =
      run_options.own_tags ? ensure_exiftool_config(exiftool) : ExiftoolCommand{exiftool, {}};
  // These stay in front: the pool recognises a "-config" pair only as the first two options.
  std::vector<std::string> args = command.args;
  // "-G1" puts the group into the tag keys, as in "XMP-dc:Title", and "-sep" makes ExifTool join
  // list values with the same ", " that exiftool_value_text uses.
  for (const char* a : {"-j", "-charset", "filename=utf8", "-sep", ", ", "-G1"}) args.push_back(a);
  for (auto& name : tag_names) args.push_back("-" + name);
  // Runs parallel to paths: sources[i] is what ExifTool is given for paths[i], so the entries must
  // be looked up by the source and not by the caller's path.
  std::vector<std::string> sources;
  sources.reserve(paths.size());
  for (auto& p : paths) sources.push_back(metadata_source_path(p));

  auto run = run_exiftool(command.program, args, sources, run_options);
  if (!run) return fail(std::move(run).error().context("spawning exiftool read"));
  auto parsed = parse_json(utf8_lossy(run->stdout_text));
  // A run that failed keeps what it read when it still printed a JSON array (one vanished file
  // must not lose a whole batch); otherwise its standard error is the answer.
  if (!run->success() && !(parsed && parsed->is_array()))
    return fail(fmt::format("exiftool read failed: {}", utf8_lossy(run->stderr_text)));
  if (!parsed) return fail(std::move(parsed).error().context("parsing exiftool JSON"));
  if (!parsed->is_array()) return fail("exiftool returned non-array JSON");

  SourceMap entries = source_map_of(*parsed);
  out.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    FileTags tags{paths[i], {}};
    // A file that ExifTool did not report, or whose name is ambiguous, keeps empty tags, so the
    // result still has one entry per path.
    if (const Json* entry = find_source_entry(entries, sources[i])) tags.tags = tag_map_of(*entry);
    out.push_back(std::move(tags));
  }
  return out;
}

Result<SourceMap> exiftool_read_tags_with(const std::filesystem::path& exiftool,
                                          const std::vector<std::string>& paths,
                                          const std::vector<std::string>& tag_args,
                                          const ExiftoolRunOptions& run_options) {
  // Checked before the return for no paths, so a bad argument fails even when there is nothing to
  // read.
  QTRY_VOID(check_tag_args(tag_args));
  if (paths.empty()) return SourceMap{};
  std::vector<std::string> args = {"-j", "-charset", "filename=utf8"};
  args.insert(args.end(), tag_args.begin(), tag_args.end());
  auto run = run_exiftool(exiftool, args, paths, run_options);
  if (!run) return fail(std::move(run).error().context("spawning exiftool"));
  std::string stderr_text = utf8_lossy(run->stderr_text);
  auto parsed = parse_json(utf8_lossy(run->stdout_text));
  if (!parsed)
    return fail(fmt::format("exiftool failed ({}): {}", parsed.error().outermost(), stderr_text));
  if (!run->success())
    LOG_WARN(kLogTarget, "exiftool exited nonzero but returned JSON \xE2\x80\x94 continuing: {}",
             trim_white_space(stderr_text));
  if (!parsed->is_array()) return fail("exiftool returned non-array JSON");
  return source_map_of(*parsed);
}

Result<SourceMap> exiftool_read_tags(const AppHandle& app, const std::vector<std::string>& paths,
                                     const std::vector<std::string>& tag_args) {
  auto exiftool = resolve_exiftool_path(app);
  if (!exiftool) return fail(exiftool.error().outermost());
  return exiftool_read_tags_with(*exiftool, paths, tag_args);
}

}  // namespace quillmar::exif
