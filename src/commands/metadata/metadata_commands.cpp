#include "commands/metadata/metadata_commands.h"

#include <fmt/format.h>

#include "catalog/refresh.h"
#include "commands/metadata/datetime_adjust.h"
#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "exif/exiftool_config.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_read.h"
#include "exif/file_tag_guard.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/temp_journal.h"
#include "store/photo_index.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::metadata";

// Page-supplied tag names are checked before any of them reaches a command line: metadata tags
// only, never one that renames, moves or links the file.
Status check_field_tags(const std::vector<exif::ApplyFieldInput>& fields) {
  for (const auto& f : fields) QTRY_VOID(exif::check_metadata_tag(f.tag));
  return {};
}

std::vector<std::string> assignments(const std::vector<exif::ApplyFieldInput>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(fmt::format("-{}={}", f.tag, f.value));
  return out;
}

Result<std::filesystem::path> write_stub() {
  auto dir = platform::private_temp_dir();
  auto stub = dir / kXmpStubName;
  if (dir.empty() || !platform::write_file_atomically(stub, xmp_stub_text(), 0600))
    return fail(fmt::format("writing stub XMP to {}", stub.string()));
  return stub;
}

// `text` with every mention of one of `ours` replaced by `target`.
std::string naming_target(std::string text, const std::vector<std::string>& ours,
                          const std::string& target) {
  for (const auto& name : ours)
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += target.size())
      text.replace(at, name.size(), target);
  return text;
}

// Each listed path with its outcome: the gate's refusal for a path it refused, else the next of
// `passed`, the outcomes of the paths that passed, in order.
template <class Outcome, PagePathRule Rule, class Refused>
std::vector<Outcome> per_path(const std::vector<ListedPath<Rule>>& paths,
                              std::vector<Outcome> passed, Refused refused) {
  std::vector<Outcome> out;
  out.reserve(paths.size());
  size_t next = 0;
  for (const auto& p : paths) out.push_back(p.gated() ? std::move(passed.at(next++)) : refused(p));
  return out;
}

// An empty path names no file to write: it keeps the writer's own answer for a name it cannot
// write ("unsupported extension: "), which touches nothing, rather than the gate's.
exif::WriteOutcome refused_write(const ListedAbsolutePagePath& path) {
  if (path.sent().empty())
    if (auto plan = exif::plan_metadata_write(path.sent()); !plan)
      return {path.sent(), false, plan.error().outermost()};
  return {path.sent(), false, path.gated().error().outermost()};
}

}  // namespace

const std::string& xmp_stub_text() {
  static const std::string text =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "    <rdf:Description rdf:about=\"\"/>\n"
      "  </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n";
  return text;
}

Result<std::string> datetime_operator(const std::string& mode, const std::string& direction) {
  if (mode == "set") return std::string("=");
  if (mode == "shift") return std::string(direction == "subtract" ? "-=" : "+=");
  return fail(fmt::format("invalid mode: {}", mode));
}

// Only read, so a relative path is read as the system finds it; a path cut at a NUL byte is
// read as a file without tags, as a file that cannot be read is.
Result<Json> cmd_metadata_read_for_photos(CommandContext& ctx) {
  auto paths = QTRY(ctx.arg<std::vector<ListedPagePath>>("filePaths"));
  auto tags = QTRY(ctx.arg<std::vector<std::string>>("tags"));
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  auto read = exif::exiftool_read_json(exiftool, passed_texts(paths), tags);
  if (!read) return fail(read.error().outermost());
  Json out = Json::array();
  for (const auto& t : per_path(paths, std::move(*read), [](const ListedPagePath& p) {
         return exif::FileTags{p.sent(), {}};
       }))
    out.push_back(exif::file_tags_json(t));
  return out;
}

// The photos are written: a path the gate refuses is answered as that file's failed outcome.
Result<Json> cmd_metadata_apply(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = QTRY(ctx.arg<std::vector<ListedAbsolutePagePath>>("filePaths"));
  auto fields = QTRY(ctx.arg<std::vector<exif::ApplyFieldInput>>("fields"));
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  QTRY_VOID(check_field_tags(fields));
  auto outcomes = per_path(paths, exif::exiftool_write_tags(exiftool, passed_texts(paths), fields),
                           refused_write);

  std::vector<std::string> written;
  for (const auto& o : outcomes) {
    if (!o.ok) continue;
    written.push_back(o.file_path);
    if (auto row = store::reindex_photo_file(*pool, exiftool, o.file_path); !row)
      LOG_WARN(kTarget, "metadata_apply: re-index failed for {}: {}", o.file_path,
               row.error().chain());
  }
  if (auto refreshed = catalog::refresh_catalog_asset_after_metadata_write(ctx.app(), written);
      !refreshed)
    LOG_WARN(kTarget, "metadata_apply: catalog refresh failed: {}", refreshed.error().chain());

  Json out = Json::array();
  for (const auto& o : outcomes) out.push_back(exif::write_outcome_json(o));
  return out;
}

Result<Json> cmd_metadata_load_xmp_file(CommandContext& ctx) {
  auto xmp_path = QTRY(ctx.arg<PagePath>("xmpPath")).str();
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  auto command = exif::ensure_exiftool_config(exiftool);
  auto args = command.args;
  for (const char* a : {"-j", "-charset", "filename=utf8", "-sep", ", ", "-G1", "-a", "-all:all"})
    args.push_back(a);
  auto run = exif::run_exiftool(command.program, args, {xmp_path});
  if (!run) return fail("spawning exiftool read_xmp_file");
  if (!run->success())
    return fail(fmt::format("exiftool read_xmp_file failed: {}", utf8_lossy(run->stderr_text)));
  auto parsed = parse_json(utf8_lossy(run->stdout_text));
  if (!parsed) return fail("parsing exiftool JSON");
  if (!parsed->is_array() || parsed->empty()) return fail("exiftool returned empty array");
  Json out = Json::object();
  const Json& first = (*parsed)[0];
  if (first.is_object())
    for (auto it = first.begin(); it != first.end(); ++it)
      if (it.key() != "SourceFile")
        if (auto text = exif::exiftool_value_text(it.value())) out[it.key()] = *text;
  return out;
}

Result<Json> cmd_metadata_export_xmp(CommandContext& ctx) {
  auto xmp_path = QTRY(ctx.arg<AbsolutePagePath>("xmpPath")).str();
  auto fields = QTRY(ctx.arg<std::vector<exif::ApplyFieldInput>>("fields"));
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  QTRY_VOID(check_field_tags(fields));
  auto stub = QTRY(write_stub());

  // ExifTool will not write "-o" onto an existing file, and it expands "%" codes in "-o" names
  // (not always the same way). So it writes a fresh plain name in the target's folder, given
  // relative to that folder, and that file then replaces the target whole. The folder is made
  // first, as ExifTool makes the folders of an "-o" path.
  std::filesystem::path target(xmp_path);
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  if (auto made = platform::create_folders(folder); !made)
    return fail(fmt::format("export_xmp failed: cannot create the folder of {}: {}", xmp_path,
                            made.error().outermost()));
  // A link is followed: the fresh file goes beside the file it names, which it replaces. What
  // is not a regular file is refused before ExifTool runs.
  auto landing = platform::replacement_target(target);
  if (!landing) return fail(fmt::format("export_xmp failed: {}", landing.error().outermost()));
  if (!landing->parent_path().empty()) folder = landing->parent_path();
  std::filesystem::path fresh = platform::temp_path_in(folder, "xmp");
  std::string fresh_name = fresh.filename().string();
  auto command = exif::ensure_exiftool_config(exiftool);
  auto args = command.args;
  for (const char* a : {"-charset", "filename=utf8", "-sep", ", ", "-o"}) args.push_back(a);
  args.push_back(fresh_name);
  for (auto& a : assignments(fields)) args.push_back(std::move(a));
  exif::ExiftoolRunOptions run_options;
  run_options.cwd = folder;
  const std::string stub_text = std::filesystem::absolute(stub).string();
  auto run = exif::run_exiftool(std::filesystem::absolute(command.program), args, {stub_text},
                                run_options);
  if (!run) return fail("spawning exiftool export_xmp");
  if (!run->success()) {
    platform::remove_file(fresh);
    // ExifTool names the file it read (the stub) and the one it wrote (the temporary name);
    // the user knows only the target.
    return fail(fmt::format(
        "export_xmp failed: {}",
        naming_target(utf8_lossy(run->stderr_text), {stub_text, fresh_name}, xmp_path)));
  }
  if (auto moved = platform::commit_replacing(fresh, xmp_path); !moved) {
    return fail(std::move(moved).error().context(fmt::format("writing {}", xmp_path)));
  }
  return Json(nullptr);
}

Result<Json> cmd_metadata_adjust_datetime(CommandContext& ctx) {
  auto paths = QTRY(ctx.arg<std::vector<ListedAbsolutePagePath>>("filePaths"));
  auto mode = QTRY(ctx.arg<std::string>("mode"));
  auto direction = QTRY(ctx.arg<std::string>("direction"));
  auto value = QTRY(ctx.arg<std::string>("value"));
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  auto op = QTRY(datetime_operator(mode, direction));
  Json out = Json::array();
  for (const auto& path : paths)
    out.push_back(exif::write_outcome_json(
        path.gated() ? adjust_file_datetime(exiftool, path.gated()->str(), op, value)
                     : refused_write(path)));
  return out;
}

}  // namespace quillmar::commands

namespace quillmar {
Result<exif::ApplyFieldInput> JsonDecoder<exif::ApplyFieldInput>::decode(const Json& v) {
  exif::ApplyFieldInput field;
  RecordReader r(v, "struct ApplyFieldInput", 3);
  QTRY_VOID(r.required("tag", field.tag));
  QTRY_VOID(r.required("list", field.list));
  QTRY_VOID(r.required("value", field.value));
  QTRY_VOID(r.finish());
  return field;
}
}  // namespace quillmar
