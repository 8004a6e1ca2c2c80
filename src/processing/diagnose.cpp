/*
 * Checks how well each stored embedding of a subject can still be reproduced from its source
 * photo. diagnose_subject reads all references first, then takes them one at a time through
 * diagnose_reference, which returns a row for a failure as well as for a match, and averages the
 * scores of the matches. The to_json methods write every key, with null standing for an absent
 * value.
 */
#include "processing/diagnose.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/json_float.h"
#include "db/row_reader.h"
#include "face/cosine.h"
#include "face/local/pipeline.h"

namespace quillmar::processing {

namespace {

struct StoredReference {
  int64_t id = 0;
  std::optional<std::string> source_image_path;
  db::Blob embedding;
};

Result<std::vector<StoredReference>> read_references(db::Connection& conn, int64_t subject_id) {
  auto st = QTRY(conn.prepare(
      "SELECT id, source_image_path, embedding FROM face_embeddings WHERE subject_id = ?1 "
      "ORDER BY id"));
  st.bind(1, subject_id);
  return db::collect_rows(st, [](const db::Statement& s) -> Result<StoredReference> {
    db::RowReader r(s);
    StoredReference ref;
    ref.id = r.integer(0);
    ref.source_image_path = r.opt_text(1);
    ref.embedding = r.blob(2);
    return r.finish(std::move(ref));
  });
}

// Takes the row by value and hands it back, so the id and path filled in before a failure are kept
// while both scores stay empty.
DiagnosisRow failed_row(DiagnosisRow row, std::string status, std::string message) {
  row.status = std::move(status);
  row.error_message = std::move(message);
  return row;
}

// The first applicable test decides the status: path, file, BLOB, engine, analysis, faces.
DiagnosisRow diagnose_reference(const face::LocalEngine* engine, const StoredReference& ref) {
  DiagnosisRow row;
  row.embedding_id = ref.id;
  row.source_image_path = ref.source_image_path;
  if (!ref.source_image_path || ref.source_image_path->empty())
    return failed_row(std::move(row), "missing_path",
                      "No source_image_path stored \u2014 this embedding was added without a file "
                      "reference (legacy data?).");
  const std::filesystem::path path(*ref.source_image_path);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec)
    return failed_row(std::move(row), "file_missing", "Source file no longer exists on disk.");
  // Decoded before the engine is looked at, so a corrupt BLOB is reported even when no engine is
  // loaded.
  auto stored = face::decode_embedding_blob(std::span<const uint8_t>(ref.embedding));
  if (!stored)
    return failed_row(std::move(row), "error",
                      fmt::format("stored embedding corrupt: {}", stored.error().outermost()));
  if (!engine)
    return failed_row(std::move(row), "error",
                      fmt::format("re-detect failed: {}", kDiagnoseEngineMissing));
  auto analysis = face::analyze_photo_file(*engine, path, false);
  if (!analysis)
    return failed_row(std::move(row), "error",
                      fmt::format("re-detect failed: {}", analysis.error().outermost()));
  if (analysis->faces.empty())
    return failed_row(std::move(row), "no_face",
                      "AuraFace found no face in the source image this time.");
  // The highest score wins; on a tie, or a score that does not compare, the later face.
  size_t best = 0;
  // Negating "less than" is what lets ties and NaN move on to the later face: scores of 0.9, 0.9
  // and 0.7 choose index 1.
  for (size_t i = 1; i < analysis->faces.size(); ++i)
    if (!(analysis->faces[i].score < analysis->faces[best].score)) best = i;
  const auto& face = analysis->faces[best];
  row.status = "matched";
  // This is a cosine similarity, so a value near 1 means that the new analysis gives a vector
  // pointing almost the same way as the stored one.
  row.self_match_score = face::cosine_similarity(*stored, face.embedding);
  row.redetect_quality = face.score;
  return row;
}

Json optional_f32(const std::optional<float>& v) {
  return v ? json_f32_or_null(*v) : Json(nullptr);
}

}  // namespace

Json DiagnosisRow::to_json() const {
  Json j = Json::object();
  j["embedding_id"] = embedding_id;
  j["source_image_path"] = source_image_path ? Json(*source_image_path) : Json(nullptr);
  j["status"] = status;
  j["self_match_score"] = optional_f32(self_match_score);
  j["redetect_quality"] = redetect_quality ? json_f64_or_null(*redetect_quality) : Json(nullptr);
  j["error_message"] = error_message ? Json(*error_message) : Json(nullptr);
  return j;
}

Json SubjectDiagnosis::to_json() const {
  Json j = Json::object();
  j["subject_id"] = subject_id;
  j["embedding_count"] = embedding_count;
  j["avg_self_match"] = optional_f32(avg_self_match);
  Json list = Json::array();
  for (const auto& row : rows) list.push_back(row.to_json());
  j["rows"] = std::move(list);
  return j;
}

Result<SubjectDiagnosis> diagnose_subject(const face::LocalEngine* engine, db::DbPool& pool,
                                          int64_t subject_id) {
  // The writer handle is a temporary that ends with this statement, so it is not held during the
  // photo analysis below.
  std::vector<StoredReference> references = QTRY(read_references(*pool.writer(), subject_id));
  SubjectDiagnosis out;
  out.subject_id = subject_id;
  out.embedding_count = references.size();
  float sum = 0;
  uint64_t matched = 0;
  for (const auto& ref : references) {
    // A failed reference still yields a row, so `rows` has as many entries as `embedding_count`
    // says, in id order.
    DiagnosisRow row = diagnose_reference(engine, ref);
    if (row.self_match_score) {
      sum += *row.self_match_score;
      ++matched;
    }
    out.rows.push_back(std::move(row));
  }
  // The divisor is the number of matches: 0.9, 0.8 and one missing file give 0.85 with an
  // embedding count of 3. With no match the average stays empty, which also avoids a division by
  // zero.
  if (matched > 0) out.avg_self_match = sum / static_cast<float>(matched);
  return out;
}

}  // namespace quillmar::processing
