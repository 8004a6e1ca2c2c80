/*
 * Compares one stored face embedding with the whole reference table and ranks subjects by their
 * best score. The detection is read and decoded first, then the references are decoded, reduced to
 * one best entry per subject, sorted and cut to top_k; names are looked up for the survivors
 * alone. Nothing is written, and the stored match is reported beside the ranking without
 * influencing it.
 */
#include "commands/review/inspect_detection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_float.h"
#include "db/row_reader.h"
#include "face/cosine.h"

namespace quillmar::commands {

namespace {

struct DetectionRow {
  db::Blob embedding;
  std::optional<int64_t> matched_subject_id;
  std::optional<double> match_confidence;
};

struct ReferenceRow {
  int64_t id = 0;
  int64_t subject_id = 0;
  db::Blob embedding;
};

struct SubjectBest {
  int64_t subject_id = 0;
  // Starts at minus infinity so that even a cosine of -1 beats it.
  float best_score = -std::numeric_limits<float>::infinity();
  int64_t best_embedding_id = 0;
};

// The defaults are what a candidate shows when its subject row cannot be read; they are display
// text, not stored values.
struct SubjectFields {
  std::string display_name = "(deleted)";
  std::string external_id = "\u2014";
  bool is_staff = false;
};

Result<DetectionRow> read_detection(db::Connection& conn, int64_t detection_id) {
  auto st = QTRY(conn.prepare(
      "SELECT embedding, matched_subject_id, match_confidence FROM face_detections WHERE id = ?1"));
  st.bind(1, detection_id);
  auto row = QTRY(db::first_row(st, [](const db::Statement& s) -> Result<DetectionRow> {
    db::RowReader r(s);
    DetectionRow d;
    d.embedding = r.blob(0);
    d.matched_subject_id = r.opt_integer(1);
    d.match_confidence = r.opt_real(2);
    return r.finish(std::move(d));
  }));
  // A missing row is an error here, unlike in read_subject: without the detection there is nothing
  // to compare.
  if (!row) return fail(std::string(db::kNoRows));
  return std::move(*row);
}

// Every reference of every subject, decoded; one bad BLOB fails the lot.
Result<std::vector<face::ReferenceRow>> read_references(db::Connection& conn) {
  auto st = QTRY(conn.prepare("SELECT id, subject_id, embedding FROM face_embeddings"));
  auto rows = QTRY(db::collect_rows(st, [](const db::Statement& s) -> Result<ReferenceRow> {
    db::RowReader r(s);
    ReferenceRow row;
    row.id = r.integer(0);
    row.subject_id = r.integer(1);
    row.embedding = r.blob(2);
    return r.finish(std::move(row));
  }));
  std::vector<face::ReferenceRow> decoded;
  decoded.reserve(rows.size());
  for (auto& row : rows) {
    auto embedding = face::decode_embedding_blob(std::span<const uint8_t>(row.embedding));
    if (!embedding)
      return fail(face::corrupt_embedding_error(row.id, row.subject_id, embedding.error()));
    decoded.push_back({row.id, row.subject_id, std::move(*embedding)});
  }
  return decoded;
}

// A subject that cannot be read (gone, or a bad row) shows as deleted; never an error.
SubjectFields read_subject(db::Connection& conn, int64_t subject_id) {
  // COALESCE gives a subject with a null is_staff the value 0, so it shows as not staff.
  auto st = conn.cached(
      "SELECT display_name, external_id, COALESCE(is_staff, 0) FROM subjects WHERE id = ?1");
  if (!st) return {};
  (*st)->bind(1, subject_id);
  auto row = db::first_row(**st, [](const db::Statement& s) -> Result<SubjectFields> {
    db::RowReader r(s);
    SubjectFields f;
    f.display_name = r.text(0);
    f.external_id = r.text(1);
    f.is_staff = r.flag(2);
    return r.finish(std::move(f));
  });
  // The first test catches a failed read, the second an id with no subject; both fall back to the
  // defaults.
  if (!row || !*row) return {};
  return std::move(**row);
}

}  // namespace

Result<Json> inspect_detection(db::DbPool& pool, int64_t detection_id, uint64_t top_k) {
  DetectionRow detection = QTRY(read_detection(*pool.writer(), detection_id));
  auto probe = face::decode_embedding_blob(std::span<const uint8_t>(detection.embedding));
  if (!probe) return fail(probe.error().outermost());
  std::vector<face::ReferenceRow> references = QTRY(read_references(*pool.writer()));

  // Best reference of each subject; on equal scores the earlier row keeps its place.
  std::unordered_map<int64_t, SubjectBest> best;
  for (const auto& ref : references) {
    const float s = face::cosine_similarity(*probe, ref.embedding);
    // try_emplace adds an entry at a subject's first reference and leaves an existing one alone.
    // Scores 0.41 and 0.63 for subject 7 and 0.58 for subject 9 end as 7 at 0.63 and 9 at 0.58.
    auto it = best.try_emplace(ref.subject_id, SubjectBest{ref.subject_id}).first;
    // A NaN score fails this test, so a subject with no other scores keeps minus infinity and
    // embedding id 0.
    if (s > it->second.best_score) {
      it->second.best_score = s;
      it->second.best_embedding_id = ref.reference_id;
    }
  }
  std::vector<SubjectBest> ranked;
  ranked.reserve(best.size());
  // Map order is unspecified, and the stable sort below keeps it for subjects with equal best
  // scores.
  for (auto& [id, entry] : best) ranked.push_back(entry);
  // NaN scores go last, so the order stays a strict weak one.
  std::stable_sort(ranked.begin(), ranked.end(), [](const SubjectBest& a, const SubjectBest& b) {
    if (std::isnan(a.best_score)) return false;
    if (std::isnan(b.best_score)) return true;
    return a.best_score > b.best_score;
  });
  // Cut before the subject look-ups, so at most top_k of them run; a top_k of 0 gives an empty
  // candidate list.
  if (ranked.size() > top_k) ranked.resize(top_k);

  Json candidates = Json::array();
  {
    auto conn = pool.writer();
    int64_t rank = 0;
    for (const auto& entry : ranked) {
      SubjectFields subject = read_subject(*conn, entry.subject_id);
      Json c = Json::object();
      c["rank"] = ++rank;
      c["subject_id"] = entry.subject_id;
      c["subject_external_id"] = subject.external_id;
      c["subject_display_name"] = subject.display_name;
      c["embedding_id"] = entry.best_embedding_id;
      c["score"] = json_f32_or_null(entry.best_score);
      c["is_staff"] = subject.is_staff;
      // False for each candidate when the detection has no match. A matched subject that ranks
      // below the top_k cut is not in the list, so then no entry carries true;
      // original_match_subject_id still names it.
      c["is_original_match"] =
          detection.matched_subject_id && *detection.matched_subject_id == entry.subject_id;
      candidates.push_back(std::move(c));
    }
  }

  Json out = Json::object();
  out["detection_id"] = detection_id;
  out["original_match_subject_id"] =
      detection.matched_subject_id ? Json(*detection.matched_subject_id) : Json(nullptr);
  out["original_match_score"] =
      detection.match_confidence ? json_f64_or_null(*detection.match_confidence) : Json(nullptr);
  out["candidates"] = std::move(candidates);
  return out;
}

Result<Json> cmd_processing_inspect_detection(CommandContext& ctx) {
  auto detection_id = QTRY(ctx.arg<int64_t>("detectionId"));
  auto top_k = QTRY(ctx.opt_arg<uint64_t>("topK")).value_or(kDefaultInspectTopK);
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  return inspect_detection(*pool, detection_id, top_k);
}

}  // namespace quillmar::commands
