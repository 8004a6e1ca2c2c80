/*
 * Predicts the disk space a folder's JPEG derivatives would take by rendering a small sample and
 * scaling the average up to the number of photo groups. estimate_previews scans the folder, picks
 * the sample positions and fills one SampleRun, which several threads drain through a shared
 * counter while adding up the sizes of what they render. The sums are read after the threads have
 * been joined, and the scratch folder goes when the function returns. The command runs this as a
 * blocking task and turns the result into JSON.
 */
#include "commands/catalog/estimate.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "catalog/derivatives.h"
#include "catalog/photo_groups.h"
#include "catalog/task_state.h"
#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/photo_kind.h"
#include "exif/exiftool_path.h"
#include "image/make_derivatives.h"
#include "platform/catalog_fs.h"
#include "platform/system_info.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace fs = std::filesystem;

namespace {

// Shared by the sample threads. The plain fields are filled before the first thread starts and are
// only read after that, so they need no lock; the atomics are what the threads change.
struct SampleRun {
  std::vector<fs::path> sources;  // render paths of the sample groups
  std::optional<fs::path> exiftool;
  fs::path scratch;
  PreviewSettings settings;
  std::atomic<uint64_t> next{0};
  std::atomic<int64_t> preview_sum{0};
  std::atomic<int64_t> thumb_sum{0};
  std::atomic<uint64_t> counted{0};
};

void estimate_sample_worker(SampleRun& run) {
  for (;;) {
    // Each index is handed out once and also names the output files, so two threads never write
    // the same scratch path.
    uint64_t i = run.next.fetch_add(1);
    if (i >= run.sources.size()) return;
    const fs::path& source = run.sources[i];
    std::optional<fs::path> exiftool;
    if (classify_photo_extension(source.string()) == PhotoFileKind::Raw) exiftool = run.exiftool;
    fs::path preview = run.scratch / fmt::format("{}-p.jpg", i);
    fs::path thumb = run.scratch / fmt::format("{}-t.jpg", i);
    auto made = image::make_derivatives(
        source, exiftool,
        image::DerivativeTarget{preview, run.settings.preview_dim, run.settings.preview_quality},
        image::DerivativeTarget{thumb, catalog::kThumbLongEdge, catalog::kThumbQuality},
        std::nullopt);
    if (made) {
      auto p = static_cast<int64_t>(platform::file_size_or_zero(preview));
      auto t = static_cast<int64_t>(platform::file_size_or_zero(thumb));
      // A sample without a preview on disk stays out of the sums and the divisor alike, so it
      // cannot pull the average down.
      if (p > 0) {
        run.preview_sum += p;
        run.thumb_sum += t;
        ++run.counted;
      }
    }
    platform::remove_file(preview);
    platform::remove_file(thumb);
  }
}

// Removes the scratch folder on every way out of the estimate.
struct ScratchGuard {
  fs::path path;
  ~ScratchGuard() {
    if (!path.empty()) platform::remove_tree(path);
  }
};

}  // namespace

std::vector<size_t> estimate_sample_positions(size_t groups) {
  std::vector<size_t> out;
  // With 100 groups the stride is 100 / 24 = 4. The stride alone would give 25 positions (0 to
  // 96); the cap ends the list at the 24th, 92.
  size_t step = std::max<size_t>(groups / kMaxEstimateSamples, 1);
  for (size_t pos = 0; pos < groups && out.size() < kMaxEstimateSamples; pos += step)
    out.push_back(pos);
  return out;
}

Result<PreviewEstimate> estimate_previews(const AppHandle& app, db::DbPool& pool,
                                          const std::string& root, const fs::path& scratch_parent) {
  if (!platform::is_folder(root)) return fail("not a folder: " + root);
  PreviewEstimate est;
  est.settings = catalog::read_preview_settings(pool);
  catalog::PhotoScan scan = scan_photo_groups(root);
  if (scan.groups.empty()) return fail("no supported photos found in " + root);
  est.files_seen = scan.files_seen;
  est.groups = scan.groups.size();

  SampleRun run;
  run.settings = est.settings;
  for (size_t pos : estimate_sample_positions(scan.groups.size()))
    run.sources.push_back(scan.groups[pos].render_path);
  // A missing ExifTool does not end the estimate; raw samples are then rendered without it.
  if (auto found = exif::resolve_exiftool_path(app)) run.exiftool = *found;

  // A fresh private folder per estimate (mkdtemp), so two estimates never share sample names
  // and nothing else on the machine can plant files in it.
  fs::path parent = scratch_parent.empty() ? QTRY(app.temp_dir()) : scratch_parent;
  QTRY_VOID(platform::create_folders(parent));
  // Declared before the threads, so the folder is removed after they are joined. While its path is
  // empty the guard removes nothing.
  ScratchGuard guard;
  guard.path = QTRY(platform::make_scratch_folder(
      parent, fmt::format("vantal-estimate-{}-", platform::process_id())));
  run.scratch = guard.path;

  std::vector<std::thread> workers;
  unsigned count = catalog::catalog_worker_count();
  try {
    for (unsigned i = 0; i < count; ++i)
      workers.emplace_back([&run] { estimate_sample_worker(run); });
  } catch (...) {
    // Destroying a thread that is still joinable ends the process, so those already started are
    // joined before the exception goes on.
    for (auto& w : workers) w.join();
    throw;
  }
  for (auto& w : workers) w.join();

  if (run.counted == 0) return fail("could not generate sample previews from " + root);
  est.sampled = run.counted;
  int64_t n = static_cast<int64_t>(run.counted.load());
  // Whole-number division; n is above zero because of the check above. Averages of 900000 and
  // 30000 bytes over 1000 groups give 930000000.
  est.avg_preview_bytes = run.preview_sum / n;
  est.avg_thumb_bytes = run.thumb_sum / n;
  est.est_total_bytes =
      static_cast<int64_t>(est.groups) * (est.avg_preview_bytes + est.avg_thumb_bytes);
  return est;
}

Result<Json> cmd_catalog_estimate_previews(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto root = QTRY(ctx.arg<AbsolutePagePath>("root")).str();
  AppHandle app = ctx.app();
  auto est = QTRY(run_blocking(
      ctx.app(), "estimate task join: ", [&] { return estimate_previews(app, *pool, root, {}); }));
  Json out = Json::object();
  out["files_seen"] = est.files_seen;
  out["groups"] = est.groups;
  out["sampled"] = est.sampled;
  out["avg_preview_bytes"] = est.avg_preview_bytes;
  out["avg_thumb_bytes"] = est.avg_thumb_bytes;
  out["est_total_bytes"] = est.est_total_bytes;
  out["preview_dim"] = est.settings.preview_dim;
  out["preview_quality"] = est.settings.preview_quality;
  return out;
}

}  // namespace quillmar::commands
