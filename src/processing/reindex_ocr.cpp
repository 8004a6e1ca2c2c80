/*
 * Refreshes jersey numbers from stored headshots. Subjects are selected up front, and each then
 * passes through reindex_one: face check, decoding, OCR and update, stopping at the first step
 * that yields nothing. Its Outcome feeds both the counters and the progress event, so one bad
 * headshot does not end the run. Subjects are handled strictly one at a time.
 */
#include "processing/reindex_ocr.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "core/log.h"
#include "face/local/pipeline.h"
#include "face/ocr.h"
#include "platform/file_io.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::reindex_ocr";

// The oldest embedding that has a source path supplies the headshot, and the thumbnail stands in
// when there is none. With neither, the column is null and the subject is skipped. The trailing
// space lets a WHERE clause or the order be appended directly.
constexpr const char* kSelectPrefix =
    "SELECT s.id, s.display_name, COALESCE( (SELECT fe.source_image_path FROM face_embeddings fe "
    "WHERE fe.subject_id = s.id AND fe.source_image_path IS NOT NULL ORDER BY fe.created_at "
    "LIMIT 1), s.thumbnail_path) FROM subjects s ";
constexpr const char* kOrder = "ORDER BY s.display_name COLLATE NOCASE";

struct SubjectSource {
  int64_t id = 0;
  std::string display_name;
  std::optional<std::string> source;
};

// The status is "updated", "no_digits", "skipped" or "error", and it selects the counter in
// reindex_jersey_numbers. A number is present only with "updated".
struct Outcome {
  std::string status;
  std::optional<std::string> number;
  std::optional<std::string> message;
};

// The writer is released on return, before the slow work on the images begins.
Result<std::vector<SubjectSource>> select_subjects(db::DbPool& pool,
                                                   std::optional<int64_t> organization_id) {
  auto read = [](db::Statement& s) { return SubjectSource{s.int64(0), s.text(1), s.opt_text(2)}; };
  auto w = pool.writer();
  if (organization_id)
    return w->query_all(std::string(kSelectPrefix) + "WHERE s.organization_id = ?1 " + kOrder, read,
                        *organization_id);
  return w->query_all(std::string(kSelectPrefix) + kOrder, read);
}

// The face check on the blocking pool: the headshot's face count, or why there is none.
Result<uint64_t> count_faces(const AppHandle& app, const std::string& path) {
  // A missing engine and a failed analysis both answer with this text; the cause of a failed
  // analysis goes to the log only.
  const std::string unavailable =
      fmt::format("local face engine unavailable for {} — the on-device models are required", path);
  auto engine = app.state<face::LocalEngine>();
  if (!engine) return fail(unavailable);
  auto task = app.runtime().spawn_blocking([engine, path]() -> Result<uint64_t> {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return fail(std::move(bytes).error().context("reading " + path));
    auto analysis = face::analyze_faces(*engine, std::move(*bytes), false, std::nullopt);
    if (!analysis) return tl::unexpected(std::move(analysis).error());
    return analysis->face_count;
  });
  // Waiting here blocks the calling thread until the worker is done. An exception that comes out
  // of the task is caught, so it becomes this subject's error instead of ending the whole run.
  try {
    auto count = task.get();
    if (count) return *count;
    LOG_WARN(kTarget, "reindex: local detect failed for {}: {}", path, count.error().outermost());
  } catch (const std::exception& e) {
    LOG_WARN(kTarget, "reindex: local detect worker panicked: {}", e.what());
  } catch (...) {
    LOG_WARN(kTarget, "reindex: local detect worker panicked: unknown failure");
  }
  return fail(unavailable);
}

// The subject's row is touched only in the last step, after a number has been read. In all other
// outcomes the earlier jersey number stays as it was.
Outcome reindex_one(const AppHandle& app, db::DbPool& pool, const SubjectSource& subject) {
  if (!subject.source)
    return {"skipped", std::nullopt,
            "No headshot source available (no embedding source path, no thumbnail)."};
  const std::string& path = *subject.source;
  auto faces = count_faces(app, path);
  if (!faces) return {"error", std::nullopt, "detect failed: " + faces.error().outermost()};
  if (*faces == 0) return {"no_digits", std::nullopt, "No face detected in headshot."};

  // The face check hands back only a count, so the file is read again and decoded here for the
  // OCR.
  auto rgb = platform::read_whole_file(path).and_then(
      [](std::string bytes) { return face::decode_for_analysis(std::move(bytes)); });
  if (!rgb) return {"error", std::nullopt, "image open failed: " + rgb.error().outermost()};
  auto number = face::ocr_headshot_jersey_number(app, *rgb);
  if (!number) return {"error", std::nullopt, "OCR error: " + number.error().outermost()};
  // This shares its status with the headshot that has no face; only the missing message tells the
  // two apart.
  if (!*number) return {"no_digits", std::nullopt, std::nullopt};

  // The writer is taken for this one statement, so it is not held during detection or OCR.
  auto updated = pool.writer()->exec_params(
      "UPDATE subjects SET jersey_number = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
      **number, subject.id);
  if (!updated) return {"error", std::nullopt, "DB update failed: " + updated.error().outermost()};
  return {"updated", **number, std::nullopt};
}

}  // namespace

Json ReindexOcrResult::to_json() const {
  Json j = Json::object();
  j["total"] = total;
  j["updated"] = updated;
  j["no_digits"] = no_digits;
  j["skipped_no_source"] = skipped_no_source;
  j["errored"] = errored;
  return j;
}

Result<ReindexOcrResult> reindex_jersey_numbers(const AppHandle& app, db::DbPool& pool,
                                                std::optional<int64_t> organization_id) {
  auto subjects = QTRY(select_subjects(pool, organization_id));
  ReindexOcrResult result;
  result.total = subjects.size();
  uint64_t completed = 0;
  for (const auto& subject : subjects) {
    Outcome outcome = reindex_one(app, pool, subject);
    // Each subject raises exactly one counter, so the four add up to total. A status not named
    // here counts as errored, so a new one needs its own branch.
    if (outcome.status == "updated")
      ++result.updated;
    else if (outcome.status == "no_digits")
      ++result.no_digits;
    else if (outcome.status == "skipped")
      ++result.skipped_no_source;
    else
      ++result.errored;

    Json progress = Json::object();
    progress["total"] = result.total;
    // Incremented before it is sent: with three subjects the events carry 1, 2 and 3, and the last
    // equals total.
    progress["completed"] = ++completed;
    progress["current_subject_id"] = subject.id;
    progress["current_display_name"] = subject.display_name;
    progress["status"] = outcome.status;
    progress["new_jersey_number"] = outcome.number ? Json(*outcome.number) : Json(nullptr);
    progress["error_message"] = outcome.message ? Json(*outcome.message) : Json(nullptr);
    app.emit("reindex-ocr-progress", progress);
  }
  return result;
}

}  // namespace quillmar::processing
