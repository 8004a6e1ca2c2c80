/*
 * Turns a detection matched to a subject into a row of face_embeddings, keyed by a path built from
 * the detection id so that a repeat finds the same row. The entry function reads the detection,
 * looks for that row and, when it finds none, opens a transaction in which add_alternate makes
 * room, runs the gate and inserts. An early error return leaves the transaction uncommitted, so
 * eviction and insert take effect together or not at all.
 */
#include "processing/detect/promote_reference.h"

#include "core/log.h"
#include "db/transaction.h"
#include "face/reference_gate.h"

namespace quillmar::processing {

namespace {

constexpr const char* kTarget = "quillmar_desktop_lib::processing::detect";

struct Detection {
  std::optional<int64_t> subject;
  db::Blob embedding;
};

struct Added {
  int64_t id = 0;
  std::optional<int64_t> evicted;  // logged only once the transaction has committed
};

// Inside the open transaction: evict when asked, ask the gate, insert.
Result<Added> add_alternate(db::Connection& conn, int64_t subject, const Detection& d,
                            const std::string& path, bool auto_evict,
                            const std::string& model_version) {
  auto count = conn.query_one(
      "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE "
      "'alternate:%'",
      [](db::Statement& st) { return st.int64(0); }, subject);
  Added added;
  // At exactly the cap the new row would be one too many, hence >=. Only rows whose path starts
  // with 'alternate:' count, so the subject's other references are neither counted nor evicted.
  if (count && *count >= face::kReferenceCap) {
    if (!auto_evict) return fail("AT_REFERENCE_CAP");
    // The lowest score goes first and NULL goes last. Rows inserted below carry NULL, so scored
    // alternates leave before promoted ones, and promoted ones leave oldest first: of 0.4, 0.7 and
    // NULL, 0.4 is deleted.
    auto victim = conn.query_optional(
        "SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE "
        "'alternate:%' ORDER BY quality_score ASC NULLS LAST, created_at ASC, id ASC LIMIT 1",
        [](db::Statement& st) { return st.int64(0); }, subject);
    if (victim && *victim) {
      QTRY(conn.exec_params("DELETE FROM face_embeddings WHERE id = ?1", **victim));
      added.evicted = **victim;
    }
  }
  // The gate comes after the eviction and gets the same connection, so what it reads there no
  // longer includes the evicted row.
  auto verdict = QTRY(face::check_reference_gate(conn, subject, d.embedding, model_version));
  if (!verdict.admitted) return fail(verdict.refusal);
  QTRY(conn.exec_params(
      "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, "
      "model_version) VALUES (?1, ?2, ?3, NULL, ?4)",
      subject, d.embedding, path, model_version));
  // Read before any other insert on this connection, which would change the value.
  added.id = conn.last_insert_rowid();
  return added;
}

}  // namespace

Result<int64_t> promote_detection_as_reference(db::Connection& conn, int64_t detection_id,
                                               bool auto_evict, const std::string& model_version) {
  auto found = conn.query_optional(
      "SELECT matched_subject_id, embedding FROM face_detections WHERE id = ?1",
      [](db::Statement& st) {
        return Detection{st.opt_int64(0), st.blob(1)};
      },
      detection_id);
  if (!found || !*found) return fail(fmt::format("detection {} not found", detection_id));
  const Detection& d = **found;
  if (!d.subject) return fail(fmt::format("detection {} has no matched subject", detection_id));
  const int64_t subject = *d.subject;
  const std::string path = face::alternate_reference_path(detection_id);

  auto existing = conn.query_optional(
      "SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path = ?2",
      [](db::Statement& st) { return st.int64(0); }, subject, path);
  int64_t id = 0;
  if (existing && *existing) {
    id = **existing;
  } else {
    // A refusal rolls the eviction back with it, so the log names only evictions that stay.
    auto tx = QTRY(db::Transaction::begin(conn));
    const Added added = QTRY(add_alternate(conn, subject, d, path, auto_evict, model_version));
    QTRY_VOID(tx.commit());
    if (added.evicted)
      LOG_INFO(kTarget, "evicted alternate reference embedding {} for subject {} to free a slot",
               *added.evicted, subject);
    id = added.id;
  }
  // Reached for an already promoted detection too, so this line does not prove that a row was
  // added.
  LOG_INFO(kTarget, "promoted detection {} as alternate reference embedding {}", detection_id, id);
  return id;
}

}  // namespace quillmar::processing
