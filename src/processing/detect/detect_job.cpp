/*
 * Runs face detection for a job and stores what the match cascade decides. Settings, galleries and
 * colour maps are loaded once, then bundled by pointer in a CascadeContext that write_photo hands
 * to the cascade for each face. Analysis runs in background tasks, but outcomes come back one at a
 * time to the handler in detect_job, which updates the summary and writes faces, tags and
 * statuses. The writer is taken in short blocks because write_photo takes it itself. Clean-up must
 * come before the photos are loaded, and the second pass after the last photo.
 */
#include "processing/detect/detect_job.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "catalog/browse_cache.h"
#include "core/log.h"
#include "db/settings_store.h"
#include "db/transaction.h"
#include "face/cosine.h"
#include "face/local/loader.h"
#include "processing/detect/cascade.h"
#include "processing/detect/color_sampling.h"
#include "processing/detect/galleries.h"
#include "processing/detect/job_photo_status.h"
#include "processing/detect/photo_tasks.h"
#include "processing/detect/second_pass.h"
#include "store/team_kits.h"

namespace quillmar::processing {

namespace settings = db::settings;

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

// The mask drops bits above the low 24 and the padding keeps leading zeros, so 255 becomes
// "#0000ff".
std::string hex_color(int64_t rgb) {
  return fmt::format("#{:06x}", rgb & 0xffffff);
}

// Tallies for one photo, counting only faces the cascade kept, so faces equals auto_approved +
// review + unmatched. The two vectors grow together and skip an approved face without a subject; a
// subject approved on two faces appears twice.
struct PhotoCounts {
  uint64_t faces = 0, auto_approved = 0, review = 0, unmatched = 0;
  std::vector<int64_t> approved_subjects;
  std::vector<ApprovedFace> approved_faces;  // for the kit colour samples
};

// error_message is present in both cases, as null when there is no error. The error path in
// detect_job passes empty counts, so the current_* numbers are then zero.
Json progress(int64_t job_id, uint64_t total, uint64_t completed, const std::string& path,
              const PhotoCounts& c, const std::optional<std::string>& error) {
  Json j = Json::object();
  j["job_id"] = job_id;
  j["total"] = total;
  j["completed"] = completed;
  j["current_path"] = path;
  j["current_faces"] = c.faces;
  j["current_auto_approved"] = c.auto_approved;
  j["current_review"] = c.review;
  j["current_status"] = error ? "error" : "ok";
  j["error_message"] = error ? Json(*error) : Json(nullptr);
  return j;
}

// The photo's faces through the cascade, in one deferred transaction.
Result<PhotoCounts> write_photo(db::DbPool& pool, int64_t photo_id,
                                const std::vector<face::AnalyzedFace>& faces,
                                const CascadeContext& ctx) {
  // Held from BEGIN to COMMIT or ROLLBACK, so no other holder's statement lands inside this
  // transaction.
  auto w = pool.writer();
  QTRY_VOID(w->exec("BEGIN DEFERRED"));
  auto body = [&]() -> Result<PhotoCounts> {
    // The delete shares the transaction with the inserts, so a failure part way brings the photo's
    // earlier rows back instead of leaving half a set.
    QTRY(w->exec_params("DELETE FROM face_detections WHERE photo_id = ?1", photo_id));
    PhotoCounts c;
    const double largest = largest_face_area(faces);
    for (const auto& f : faces) {
      auto outcome = QTRY(match_and_store_face(*w, photo_id, f, largest, ctx));
      // A face the cascade does not keep enters no count, so a photo with only such faces ends
      // with faces == 0 and later gets the status 'pending'.
      if (!outcome.kept) continue;
      ++c.faces;
      if (outcome.source == "auto_approved") {
        ++c.auto_approved;
        if (outcome.subject) {
          c.approved_subjects.push_back(*outcome.subject);
          c.approved_faces.push_back({*outcome.subject, f.bbox_x, f.bbox_y, f.bbox_w, f.bbox_h});
        }
      } else if (outcome.source == "auto") {
        ++c.review;
      } else {
        ++c.unmatched;
      }
    }
    QTRY_VOID(w->exec("COMMIT"));
    return c;
  };
  auto counts = body();
  // QTRY inside body returns from the lambda only, which lets a failed statement or COMMIT reach
  // this rollback. SQLite can end a transaction by itself on some errors; autocommit is then on
  // again and there is nothing left to roll back.
  if (!counts && !w->autocommit()) (void)w->exec("ROLLBACK");
  return counts;
}

}  // namespace

// Once a run succeeds, processed and errored add up to total_photos, because the handler counts
// each photo in exactly one of them.
Json DetectJobSummary::to_json() const {
  Json j = Json::object();
  j["total_photos"] = total_photos;
  j["processed"] = processed;
  j["errored"] = errored;
  j["faces_total"] = faces_total;
  j["auto_approved"] = auto_approved;
  j["review"] = review;
  j["unmatched"] = unmatched;
  return j;
}

Result<DetectJobSummary> detect_job(const AppHandle& app, db::DbPool& pool, int64_t job_id) {
  const std::string mode = settings::inference_mode(*pool.writer());
  auto engine = app.state<face::LocalEngine>();
  // Checked before the clean-up below, so a run without an engine leaves the earlier results in
  // place.
  if (!engine) return fail(kEngineMissing);
  const bool local_ready = true;
  LOG_INFO(kTarget, "detect_job {}: stored_mode={} local_ready={} (local-only)", job_id, mode,
           local_ready);

  MatchThresholds t;
  bool jersey_boost_disabled = true, color_disabled = true, region_disabled = true;
  {
    auto w = pool.writer();
    // The thresholds and switches are copied once, so changing one of these settings during the
    // run does not split the job between two values.
    t.auto_approve = settings::auto_stamp_threshold(*w);
    t.match = settings::match_threshold(*w);
    t.quality = settings::detection_quality_threshold(*w);
    t.focus = settings::focus_score_threshold(*w);
    t.min_bbox = settings::min_bbox_pct_of_largest(*w);
    jersey_boost_disabled = settings::disable_jersey_ocr_boost_for_jobs(*w);
    color_disabled = settings::disable_team_color_boost_for_jobs(*w);
    region_disabled = settings::disable_color_region_model_for_jobs(*w);
  }

  {
    auto w = pool.writer();
    // Removes the tags of the job's photos whatever their source, not just the 'auto_approved'
    // ones this run writes again.
    QTRY(w->exec_params(
        "DELETE FROM photo_subjects WHERE photo_id IN (SELECT id FROM job_photos WHERE job_id = "
        "?1)",
        job_id));
    QTRY(w->exec_params(
        "DELETE FROM face_detections WHERE photo_id IN (SELECT id FROM job_photos WHERE job_id = "
        "?1)",
        job_id));
    // load_photos_to_do selects exactly these four statuses. A photo with another non-null status
    // would be left out of the run if it were not put back to 'pending' here.
    QTRY(w->exec_params(
        "UPDATE job_photos SET status = 'pending' WHERE job_id = ?1 AND status NOT IN "
        "('pending','unmatched','matched','error')",
        job_id));
  }
  LOG_INFO(kTarget, "detect_job {}: jersey OCR boost {} · team color boost {} · bbox filter {}",
           job_id,
           jersey_boost_disabled ? "DISABLED (signal still captured for reports)" : "enabled",
           color_disabled ? "DISABLED (color sampling skipped too)" : "enabled",
           t.min_bbox > 0 ? fmt::format("ON @ {:.0f}% of largest in photo", t.min_bbox * 100)
                          : std::string("off"));

  const std::string scope =
      resolve_match_scope(settings::get(*pool.writer(), settings::kMatchScope));
  // Reference embeddings are filtered by this version, since vectors from different models cannot
  // be compared.
  const std::string model_version = face::model_version_or_fallback(engine.get());

  std::vector<GalleryEntry> main_gallery, headshot_gallery;
  const bool references_v2 = settings::references_v2_enabled(*pool.writer());
  if (references_v2) {
    auto rows =
        QTRY(load_reference_gallery_with_alternates(*pool.writer(), scope, job_id, model_version));
    // Filled only with references_v2 on; otherwise it stays empty, though the context still points
    // to it.
    headshot_gallery = non_alternate_entries_of(rows);
    std::vector<face::ReferenceRow> refs;
    for (const auto& r : rows) refs.push_back({r.embedding_id, r.subject_id, r.embedding});
    // The prototypes are built only to be counted in the log line; matching receives the single
    // rows through main_gallery.
    const size_t prototypes = face::build_subject_prototypes(refs).size();
    main_gallery = entries_of(rows);
    LOG_INFO(kTarget,
             "detect_job {}: LABS references_v2 ON — embeddings={} (alternates={}) prototypes={}",
             job_id, rows.size(), rows.size() - headshot_gallery.size(), prototypes);
    QTRY_VOID(clear_shadow_log(*pool.writer(), job_id));
  } else {
    main_gallery = QTRY(load_reference_gallery(*pool.writer(), scope, job_id, model_version));
  }
  const JerseyNumberMap jerseys = QTRY(load_jersey_numbers(*pool.writer(), scope, job_id));
  LOG_INFO(kTarget, "detect_job {}: match_scope={} roster_size={} jersey_known={}", job_id, scope,
           main_gallery.size(), jerseys.size());
  // A subject with several embeddings occurs several times in the gallery; the set leaves each id
  // once for the category query.
  std::set<int64_t> subject_set;
  for (const auto& e : main_gallery) subject_set.insert(e.subject_id);
  const std::vector<int64_t> subjects(subject_set.begin(), subject_set.end());

  SubjectCategoryMap categories;
  LearnedClusterMap learned;
  store::TeamKit kit;
  {
    auto w = pool.writer();
    // A failed read of categories, clusters or kit becomes an empty map, so the run goes on with
    // less colour knowledge instead of ending.
    categories = load_subject_categories(*w, subjects).value_or(SubjectCategoryMap{});
    std::vector<int64_t> category_ids;
    for (const auto& [subject, category] : categories) category_ids.push_back(category);
    learned = load_learned_color_clusters(*w, category_ids).value_or(LearnedClusterMap{});
    // With the filter off the kit stays empty, and the combined colour map then holds learned
    // clusters only.
    if (store::job_team_color_filter_enabled(*w, job_id))
      kit = store::load_job_team_kit(*w, job_id).value_or(store::TeamKit{});
  }
  LOG_INFO(kTarget, "detect_job {}: jersey color gate {} (kit colors for {} team(s))", job_id,
           kit.empty() ? "off" : "ON", kit.size());
  // The merge goes into a new map, so learned still holds only sampled clusters for the log lines
  // below.
  const CategoryColorMap colors = build_category_color_map(learned, kit);
  LOG_INFO(kTarget, "detect_job {}: combined scoring {} (jersey boost {}, color boost {})", job_id,
           kit.empty() ? "off" : "ON (color-validated)", "on", "off");
  {
    size_t clusters = 0;
    for (const auto& [category, list] : learned) clusters += list.size();
    std::set<int64_t> roster_categories;
    for (const auto& [subject, category] : categories) roster_categories.insert(category);
    LOG_INFO(kTarget,
             "detect_job {}: team_color_clusters_known={} centroids across {} categories ({} "
             "categories in roster)",
             job_id, clusters, learned.size(), roster_categories.size());
    for (const auto& [category, list] : learned) {
      std::vector<std::string> parts;
      for (const auto& c : list)
        parts.push_back(fmt::format("{} (w={})", hex_color(c.rgb), c.count));
      LOG_INFO(kTarget, "  cat {} → {} kit cluster(s): {}", category, list.size(),
               fmt::join(parts, ", "));
    }
  }

  // Loaded after the status reset, so photos just put back to 'pending' are included. The size is
  // the total that progress events report.
  const std::vector<PhotoToDo> photos = QTRY(load_photos_to_do(*pool.writer(), job_id));
  DetectJobSummary summary;
  summary.total_photos = photos.size();
  // Needs both the setting and a loaded model; otherwise the sampling call gets a null region
  // model.
  const bool region_sampling = !region_disabled && engine->color_region() != nullptr;
  if (region_sampling)
    LOG_INFO(kTarget, "detect_job: v0 color+region model ENABLED for chest-crop sampling");

  CascadeContext ctx;
  ctx.job_id = job_id;
  ctx.thresholds = t;
  ctx.references_v2 = references_v2;
  // The context keeps plain pointers to locals of this function. They must stay alive and
  // unchanged until run_photo_tasks returns, as each write_photo call reads through them.
  ctx.main_gallery = &main_gallery;
  ctx.headshot_gallery = &headshot_gallery;
  ctx.jerseys = &jerseys;
  ctx.categories = &categories;
  ctx.colors = &colors;

  // Counts errored and processed photos alike, so it reaches the total at the end. A plain integer
  // is enough because run_photo_tasks calls the handler on this thread.
  uint64_t completed = 0;
  uint64_t jersey_failed = 0;  // photos whose jersey reading (models or sidecar) was lost
  std::shared_ptr<const face::LocalEngine> task_engine = engine;
  AppHandle task_app = app;
  // Captures copies, not references: if the handler fails, run_photo_tasks returns while tasks may
  // still be running, and those outlive this function's locals. The shared pointer keeps the
  // engine alive for them.
  auto task = [task_app, task_engine, local_ready](const PhotoToDo& p) {
    return local_detect_task(task_app, p.file_path, task_engine, p.photo_id, local_ready);
  };
  // A returned error ends the whole run. A failed analysis is therefore recorded on its photo and
  // answered with success, so one unreadable image does not stop the others.
  auto handle = [&](PhotoDetectOutcome outcome) -> Status {
    if (auto* error = std::get_if<std::string>(&outcome.result)) {
      ++summary.errored;
      {
        auto w = pool.writer();
        (void)set_job_photo_status(*w, outcome.photo_id, "error", *error, std::nullopt);
      }
      app.emit("detection-progress", progress(job_id, summary.total_photos, ++completed,
                                              outcome.file_path, PhotoCounts{}, *error));
      return {};
    }
    const auto& analysis = std::get<face::FaceAnalysis>(outcome.result);
    // Only counted for the closing log line; the photo's faces are stored as usual.
    if (analysis.jersey_read_failed) ++jersey_failed;
    // Commits and releases the writer before the tags are written, so the face rows stay even if a
    // later step for this photo fails.
    const PhotoCounts c = QTRY(write_photo(pool, outcome.photo_id, analysis.faces, ctx));
    {
      auto w = pool.writer();
      for (int64_t subject : c.approved_subjects) {
        // Deleting first keeps one tag per subject: two approved faces of subject 7 run this pair
        // twice and still leave a single row. It also replaces a tag from another source.
        QTRY(w->exec_params("DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2",
                            outcome.photo_id, subject));
        QTRY(w->exec_params(
            "INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES (?1, "
            "?2, 'auto_approved', NULL)",
            outcome.photo_id, subject));
      }
    }
    const std::filesystem::path analysis_image =
        catalog::preview_path_for_pipeline(app, outcome.file_path);
    // Only approved faces teach kit colours, as only they carry a subject the cascade accepted
    // without review.
    if (!color_disabled && !c.approved_faces.empty())
      sample_kit_colors(pool, analysis_image, c.approved_faces,
                        region_sampling ? engine->color_region() : nullptr);
    {
      auto w = pool.writer();
      // The status depends on kept faces, not on identified ones: three unmatched faces still give
      // 'matched', none gives 'pending'. Both are statuses load_photos_to_do selects, so a later
      // run takes the photo again.
      QTRY_VOID(set_job_photo_status(*w, outcome.photo_id, c.faces > 0 ? "matched" : "pending",
                                     std::nullopt, std::nullopt));
    }
    ++summary.processed;
    summary.faces_total += c.faces;
    summary.auto_approved += c.auto_approved;
    summary.review += c.review;
    summary.unmatched += c.unmatched;
    app.emit("detection-progress", progress(job_id, summary.total_photos, ++completed,
                                            outcome.file_path, c, std::nullopt));
    return {};
  };
  QTRY_VOID(run_photo_tasks(app.runtime(), photos, kPhotosInFlight, task, handle));

  if (!color_disabled) {
    // Runs when all photos are stored. A failure is only logged, and the results of the first pass
    // stand.
    if (auto pass = run_second_pass(job_id, categories, pool); !pass)
      LOG_WARN(kTarget, "detect_job {}: second pass failed: {}", job_id, pass.error().outermost());
  }

  {
    auto w = pool.writer();
    (void)w->exec_params(
        "UPDATE jobs SET cascade_aws_calls_made = 0, cascade_aws_calls_skipped_high = ?1 WHERE "
        "id = ?2",
        int64_t(summary.total_photos), job_id);
  }
  // Each lost jersey reading has its own warn line; the count keeps them from going unseen.
  const std::string closing = fmt::format(
      "detect_job {}: finished — processed={} errored={} faces={} jersey_read_failed={}", job_id,
      summary.processed, summary.errored, summary.faces_total, jersey_failed);
  // The closing line is the same in both cases; lost jersey readings only raise its level.
  if (jersey_failed > 0)
    LOG_WARN(kTarget, "{}", closing);
  else
    LOG_INFO(kTarget, "{}", closing);
  return summary;
}

}  // namespace quillmar::processing
