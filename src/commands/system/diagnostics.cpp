/*
 * Collects one JSON report on the program, its cache folder, exiftool, the face engine and the
 * database. cmd_diagnostics_report runs the checks in turn, and the helpers turn a failed check
 * into text or -1 so that the rest still gets reported. The first file listed in the thumbnail
 * cache doubles as the sample for the engine's self-test. An engine already running is used as it
 * is; otherwise one is loaded for the report.
 */
#include "commands/system/diagnostics.h"

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/text.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace quillmar::commands {

namespace fs = std::filesystem;

namespace {

constexpr auto kExiftoolVersionLimit = std::chrono::seconds(30);

std::string trimmed_text(const std::string& bytes) {
  return std::string(trim_white_space(utf8_lossy(bytes)));
}

// How a finished child ended, as the report writes it.
std::string exit_status_text(const platform::ProcessOutput& out) {
  if (out.timed_out) return fmt::format("timed out after {} s", kExiftoolVersionLimit.count());
  if (out.signal) return fmt::format("signal: {}", out.signal);
  // The unsigned copy lets the top bit be tested and printed: -1 becomes "exit code: 0xffffffff",
  // while 2 stays "exit code: 2".
  uint32_t code = static_cast<uint32_t>(out.exit_code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", out.exit_code);
}

Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Answers -1 for a failed query, which tells it apart from the 0 of an empty table.
int64_t count_rows(db::DbPool& pool, std::string_view sql) {
  auto w = pool.writer();
  auto n = w->query_one(sql, [](db::Statement& s) { return s.int64(0); });
  return n ? *n : -1;
}

}  // namespace

EngineSummary engine_summary(const face::LocalEngine& engine) {
  return EngineSummary{engine.model_version(), engine.detector_accelerated()};
}

std::string run_engine_selftest(const face::LocalEngine& engine,
                                const std::optional<fs::path>& sample) {
  if (!sample) return "(no sample image on disk — browse a folder first)";
  // Just success or failure is reported; what the analysis found in the photo is dropped.
  auto analysis = face::analyze_photo_file(engine, *sample, false);
  if (!analysis) return "FAILED: " + analysis.error().chain();
  return "ran OK (detect + embed pipeline executed)";
}

// Failure has three stages with their own wording: no path, a child that could not be run, and a
// child that ended badly, where its stderr is added. On success an output of 13.10 and a line end
// reads "OK — v13.10".
std::string exiftool_version_text(const Result<fs::path>& exiftool) {
  if (!exiftool) return "NOT FOUND: " + exiftool.error().outermost();
  platform::ProcessOptions options;
  options.timeout = kExiftoolVersionLimit;
  auto run = platform::run_process(exiftool->string(), {"-ver"}, options);
  if (!run) return "COULD NOT EXECUTE (permissions?): " + run.error().outermost();
  if (!run->success())
    return "EXEC FAILED (status " + exit_status_text(*run) + "): " + trimmed_text(run->stderr_text);
  return "OK — v" + trimmed_text(run->stdout_text);
}

Result<Json> cmd_diagnostics_report(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  AppHandle& app = ctx.app();

  Json r = Json::object();
  r["app_version"] = std::string(app_config::kVersion);
  r["build_profile"] = "release";
  r["identifier"] = std::string(app_config::kIdentifier);
  std::string os = platform::os_pretty_name();
  r["macos_version"] = os.empty() ? "(unknown)" : os;
  r["arch"] = "x86_64";
  auto home = platform::env_var("HOME");
  // A HOME that is unset or not valid UTF-8 is reported as empty text, since a JSON string must be
  // UTF-8.
  r["home"] = home && !utf8_error(*home) ? *home : "";

  auto cache_root = app.cache_dir();
  // Past the pool lookup, this is the one failure that ends the command instead of going into the
  // report.
  if (!cache_root) return fail("cache dir: " + cache_root.error().outermost());
  fs::path cache_dir = *cache_root / std::string(kBrowseThumbsFolder);
  auto listing = platform::list_plain_files(cache_dir);
  r["cache_dir"] = cache_dir.string();
  r["cache_exists"] = listing.listed;
  r["cache_count"] = listing.count;
  r["cache_bytes"] = listing.bytes;
  r["sample_thumb"] = listing.first ? Json(listing.first->string()) : Json(nullptr);

  auto exiftool = exif::resolve_exiftool_path(app);
  if (exiftool) {
    std::error_code ec;
    r["exiftool_path"] = exiftool->string();
    // The error_code overload gives false instead of throwing when the path cannot be examined.
    r["exiftool_exists"] = fs::exists(*exiftool, ec);
  } else {
    r["exiftool_path"] = "(not found: " + exiftool.error().outermost() + ")";
    r["exiftool_exists"] = false;
  }

  std::shared_ptr<face::LocalEngine> engine = app.state<face::LocalEngine>();
  std::optional<std::string> init_error;
  if (!engine) {
    auto loaded = face::LocalEngine::load(app);
    if (loaded) {
      engine = *loaded;
      // Set even though the engine loaded, so engine_init_error can hold text while
      // engine_available is true.
      init_error = "engine was not running at startup but inits on demand";
    } else {
      init_error = loaded.error().display();
    }
  }
  if (engine) {
    auto summary = engine_summary(*engine);
    r["engine_available"] = true;
    r["engine_coreml"] = summary.accelerated;
    r["engine_recognizer"] = summary.recognizer;
    r["engine_init_error"] = nullable(init_error);
    r["engine_selftest"] = run_engine_selftest(*engine, listing.first);
  } else {
    r["engine_available"] = false;
    r["engine_coreml"] = false;
    r["engine_recognizer"] = "(unavailable)";
    r["engine_init_error"] = nullable(init_error);
    r["engine_selftest"] = "(engine unavailable — see init error)";
  }
  // Lets go of an engine loaded above before exiftool is run, which may take up to 30 seconds.
  engine.reset();

  r["exiftool_ver"] = exiftool_version_text(exif::resolve_exiftool_path(app));

  {
    auto w = pool->writer();
    // BEGIN IMMEDIATE asks for SQLite's write lock at once, so a database that cannot be written
    // fails here although no row changes.
    auto probe = w->exec("BEGIN IMMEDIATE; ROLLBACK;");
    // Never leave the writer inside a transaction the probe opened.
    if (!probe && !w->autocommit()) (void)w->exec("ROLLBACK");
    r["db_writable"] = probe.has_value();
    r["db_error"] = probe ? Json(nullptr) : Json(probe.error().chain());
  }
  r["subjects_count"] = count_rows(*pool, "SELECT COUNT(*) FROM subjects");
  r["categories_count"] = count_rows(*pool, "SELECT COUNT(*) FROM categories");
  return r;
}

}  // namespace quillmar::commands
