/*
 * Copies catalogued photos into a folder, either as the original files or as preview JPEGs stamped
 * with the asset's metadata. export_assets walks the asset ids, looks up paths in the database and
 * hands each file to copy_to_unique_name; a preview then goes through embed_catalog_metadata,
 * which builds an ExifTool call from the asset's row. Trouble with one file is noted in the result
 * and the walk goes on, whereas a failed lookup of the volumes, instances or preview path ends the
 * export with an error. Database connections are held for the lookups and released before any
 * copying or ExifTool run.
 */
#include "commands/catalog/export.h"

#include <fmt/format.h>

#include <ctime>

#include "catalog/model.h"
#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/text.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_run.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace fs = std::filesystem;

namespace {

// Lines past this number are dropped, while the exported and skipped counts keep going, so the
// list can be shorter than the number of failures.
constexpr size_t kMaxErrorLines = 20;

// "IMG_0001.CR2" -> ("IMG_0001", ".CR2"); a name without "." or whose only "." leads is all stem.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Reads a JSON array of strings from a nullable column. Null, unparsable text and anything but an
// array give an empty list.
std::vector<std::string> json_string_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& v : *parsed) {
    // One element that is not a string discards the whole list, including the strings already
    // collected.
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Formats Unix seconds as UTC in the EXIF layout, so 0 becomes "1970:01:01 00:00:00". A time that
// cannot be converted, or a year that does not fit four digits, gives nothing and the tag is then
// left out.
std::optional<std::string> exif_datetime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::nullopt;
  int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void add_error(ExportResult& r, std::string line) {
  if (r.errors.size() < kMaxErrorLines) r.errors.push_back(std::move(line));
}

}  // namespace

tl::expected<fs::path, std::string> copy_to_unique_name(const fs::path& source,
                                                        const fs::path& folder,
                                                        const std::string& name) {
  auto [stem, ext] = split_extension(name);
  fs::path candidate = folder / name;
  // Counting starts at 2 because the plain name stands for the first copy: "IMG_0001.CR2", then
  // "IMG_0001 2.CR2", then "IMG_0001 3.CR2".
  for (uint64_t counter = 2;; ++counter) {
    // This test only saves a pointless copy attempt; the exclusive create in the copy is what
    // settles who owns the name.
    if (!platform::path_taken(candidate)) {
      auto copied = platform::copy_to_new_file(source, candidate);
      if (copied) return candidate;
      // Someone else took the name between the test and the create: try the next one.
      if (!copied.error().exists) return tl::unexpected(copied.error().text);
    }
    candidate = folder / fmt::format("{} {}{}", stem, counter, ext);
  }
}

std::vector<std::string> embed_arguments(const std::vector<std::string>& people,
                                         const std::vector<std::string>& keywords,
                                         std::optional<int64_t> capture_at) {
  // Without -overwrite_original ExifTool would leave a "_original" backup beside the exported
  // file. The coded character set marks the IPTC text as UTF-8.
  std::vector<std::string> args = {"-overwrite_original", "-q", "-codedcharacterset=utf8"};
  for (const auto& p : people) args.push_back("-XMP-iptcExt:PersonInImage+=" + p);
  for (const auto& k : keywords) {
    // Every keyword is written twice, as XMP and as IPTC, so that readers of either block find it.
    args.push_back("-XMP-dc:Subject+=" + k);
    args.push_back("-IPTC:Keywords+=" + k);
  }
  if (capture_at) {
    if (auto when = exif_datetime(*capture_at)) args.push_back("-DateTimeOriginal=" + *when);
  }
  return args;
}

Status embed_catalog_metadata(const AppHandle& app, db::DbPool& pool, int64_t asset_id,
                              const fs::path& file) {
  struct Row {
    std::optional<std::string> people, keywords;
    std::optional<int64_t> capture_at;
  };
  Row row;
  {
    // The reader is given back at the end of this block, so it is not held while ExifTool runs.
    auto reader = pool.reader();
    auto read = reader->query_one(
        "SELECT people, keywords, capture_at FROM cat_assets WHERE id = ?1",
        [](db::Statement& st) {
          return Row{st.opt_text(0), st.opt_text(1), st.opt_int64(2)};
        },
        asset_id);
    if (!read) return fail(catalog::with_asset_context(asset_id, std::move(read).error()));
    row = std::move(*read);
  }
  auto people = json_string_list(row.people);
  auto keywords = json_string_list(row.keywords);
  // Returning before the ExifTool lookup lets an asset with nothing to stamp succeed on a machine
  // without the tool.
  if (people.empty() && keywords.empty() && !row.capture_at) return {};

  auto exiftool = QTRY(exif::resolve_exiftool_path(app));
  // The path follows "--" (added by the runner), so a file name never reads as an option.
  auto run = exif::run_exiftool(exiftool, embed_arguments(people, keywords, row.capture_at),
                                {file.string()});
  if (!run) return fail(std::move(run).error().context("running exiftool"));
  if (run->exit_code != 0 || run->timed_out)
    return fail(fmt::format("exiftool: {}", trim_white_space(utf8_lossy(run->stderr_text))));
  return {};
}

Result<ExportResult> export_assets(const AppHandle& app, db::DbPool& pool,
                                   const std::vector<int64_t>& asset_ids, const fs::path& dest_dir,
                                   const std::string& kind) {
  if (auto made = platform::create_folders(dest_dir); !made)
    return fail(std::move(made).error().context(fmt::format("creating {}", dest_dir.string())));

  std::vector<catalog::CatVolume> volumes;
  {
    auto writer = pool.writer();
    // The volumes are read once for the whole export, so a drive's online state and mount path are
    // those at the start.
    volumes = QTRY(catalog::list_catalog_volumes(*writer));
  }
  // The pointer refers into volumes, which must not change while the loop below uses it.
  auto find_volume = [&volumes](int64_t id) -> const CatVolume* {
    for (const auto& v : volumes)
      if (v.id == id) return &v;
    return nullptr;
  };

  ExportResult result;
  for (int64_t asset_id : asset_ids) {
    if (kind == "preview") {
      std::optional<std::string> preview;
      // Stands in when the asset has no instance or the name query fails, giving
      // "photo_preview.jpg".
      std::string first_name = "photo";
      {
        auto writer = pool.writer();
        preview = QTRY(catalog::derivative_path(*writer, asset_id, "preview"));
        // The lowest instance id decides the name, so an asset with several copies gets the same
        // export name each time: "IMG_0001.CR2" leads to "IMG_0001_preview.jpg".
        auto name = writer->query_optional(
            "SELECT filename FROM cat_file_instances WHERE asset_id = ?1 ORDER BY id LIMIT 1",
            [](db::Statement& st) { return st.text(0); }, asset_id);
        if (name && *name) first_name = **name;
      }
      if (!preview) {
        ++result.assets_skipped;
        continue;
      }
      std::string stem = split_extension(first_name).first;
      std::string export_name = stem + "_preview.jpg";
      auto written = copy_to_unique_name(*preview, dest_dir, export_name);
      if (!written) {
        add_error(result, fmt::format("{}_preview.jpg: {}", stem, written.error()));
        ++result.assets_skipped;
        continue;
      }
      // The copy is already in place here, so a failed stamping adds an error line but the file
      // still counts as exported.
      if (auto stamped = embed_catalog_metadata(app, pool, asset_id, *written); !stamped)
        add_error(result,
                  fmt::format("{}_preview.jpg metadata: {}", stem, stamped.error().outermost()));
      ++result.files_exported;
    } else {
      std::vector<catalog::CatFileInstance> instances;
      {
        auto writer = pool.writer();
        instances = QTRY(catalog::list_asset_instances(*writer, asset_id));
      }
      // Every reachable instance is copied, so one asset can add several files. It counts as
      // skipped only when none was copied.
      uint64_t copied = 0;
      for (const auto& inst : instances) {
        const CatVolume* vol = find_volume(inst.volume_id);
        // An instance on an offline, unmounted or unknown volume is passed over without an error
        // line, as is one whose file is gone.
        if (!vol || !vol->is_online || !vol->mount_path) continue;
        fs::path source = catalog::instance_absolute_path(*vol->mount_path, inst.rel_path);
        if (!platform::is_file_following_links(source)) continue;
        auto written = copy_to_unique_name(source, dest_dir, inst.filename);
        if (written) {
          ++copied;
          ++result.files_exported;
        } else {
          add_error(result, fmt::format("{}: {}", inst.filename, written.error()));
        }
      }
      if (copied == 0) ++result.assets_skipped;
    }
  }
  return result;
}

Result<Json> cmd_catalog_export_assets(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto asset_ids = QTRY(ctx.arg<std::vector<int64_t>>("assetIds"));
  auto dest_dir = QTRY(ctx.arg<AbsolutePagePath>("destDir")).str();
  auto kind = QTRY(ctx.arg<std::string>("kind"));
  // export_assets treats every kind other than "preview" as originals, so an unknown word has to
  // be refused here.
  if (kind != "original" && kind != "preview")
    return fail(fmt::format("unknown export kind: {}", kind));
  AppHandle app = ctx.app();
  auto result = QTRY(run_blocking(ctx.app(), "catalog export task join: ", [&] {
    return export_assets(app, *pool, asset_ids, dest_dir, kind);
  }));
  Json out = Json::object();
  out["files_exported"] = result.files_exported;
  out["assets_skipped"] = result.assets_skipped;
  out["errors"] = result.errors;
  return out;
}

}  // namespace quillmar::commands
