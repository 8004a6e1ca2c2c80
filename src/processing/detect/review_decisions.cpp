/*
 * Applies a reviewer's verdict to a face: its state in face_detections, the subject's tag in
 * photo_subjects and the promoted reference in face_embeddings are kept in step. Each decision
 * first reads the detection through look_up, then opens a transaction, and the later steps use the
 * photo and subject read at the start, even after the row has been updated. Tags belong to a photo
 * and not to a face, so before a tag is withdrawn other_accepted_face checks whether a different
 * face still supports it.
 */
#include "processing/detect/review_decisions.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "db/transaction.h"
#include "face/reference_gate.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

struct Detection {
  int64_t photo_id = 0;
  std::optional<int64_t> subject;
};

// Any failure of the read, a database error included, is the same "not found" to the page.
Result<Detection> look_up(db::Connection& conn, int64_t detection_id) {
  auto found = conn.query_optional(
      "SELECT photo_id, matched_subject_id FROM face_detections WHERE id = ?1",
      [](db::Statement& st) {
        return Detection{st.int64(0), st.opt_int64(1)};
      },
      detection_id);
  if (!found || !*found) return fail(fmt::format("detection {} not found", detection_id));
  return **found;
}

// True when another face than `detection_id` on the photo is an accepted match of `subject`.
Result<bool> other_accepted_face(db::Connection& conn, const Detection& d, int64_t subject,
                                 int64_t detection_id) {
  // The face itself is left out by id, so the answer is the same before and after its own row is
  // updated: reject asks after its update, reassign before. A face with any other match_source
  // does not count.
  auto count = QTRY(conn.query_one(
      "SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND matched_subject_id = ?2 AND "
      "match_source IN ('auto_approved', 'confirmed', 'reassigned') AND id != ?3",
      [](db::Statement& st) { return st.int64(0); }, d.photo_id, subject, detection_id));
  return count > 0;
}

// Replaces whatever tag `subject` has on the photo by an automatic one.
Status tag_subject(db::Connection& conn, int64_t photo_id, int64_t subject) {
  // Deleting first keeps one tag per photo and subject. A hand-made tag is replaced as well, so
  // after a confirm it counts as automatic and a later reject can remove it.
  QTRY(conn.exec_params("DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2",
                        photo_id, subject));
  QTRY(conn.exec_params(
      "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, 'auto_approved')",
      photo_id, subject));
  return {};
}

// Matches by the path made from the detection id and not by subject, so the row is found even when
// the face has just moved to another subject. A face that was not promoted gives 0, which is no
// error.
Result<int> drop_alternate(db::Connection& conn, int64_t detection_id) {
  return conn.exec_params("DELETE FROM face_embeddings WHERE source_image_path = ?1",
                          face::alternate_reference_path(detection_id));
}

}  // namespace

Status confirm_detection(db::Connection& conn, int64_t detection_id) {
  const Detection d = QTRY(look_up(conn, detection_id));
  if (!d.subject) return fail("detection has no candidate match");
  auto tx = QTRY(db::Transaction::begin(conn));
  // The job's threshold is copied into the row, so the value at decision time stays with it; the
  // subquery gives NULL when it finds no job for the photo.
  QTRY(conn.exec_params(
      "UPDATE face_detections SET match_source = 'confirmed', confirmed_at = CURRENT_TIMESTAMP, "
      "confirmed_threshold = ( SELECT j.cascade_high_threshold FROM jobs j JOIN job_photos jp ON "
      "jp.job_id = j.id WHERE jp.id = (SELECT photo_id FROM face_detections WHERE id = ?1) ) "
      "WHERE id = ?1",
      detection_id));
  QTRY_VOID(tag_subject(conn, d.photo_id, *d.subject));
  return tx.commit();
}

Status reject_detection(db::Connection& conn, int64_t detection_id) {
  const Detection d = QTRY(look_up(conn, detection_id));
  auto tx = QTRY(db::Transaction::begin(conn));
  QTRY(conn.exec_params("UPDATE face_detections SET match_source = 'rejected' WHERE id = ?1",
                        detection_id));
  // With two accepted faces of one subject on a photo, rejecting the first leaves the tag and
  // rejecting the second removes it.
  if (d.subject && !QTRY(other_accepted_face(conn, d, *d.subject, detection_id)))
    QTRY(conn.exec_params(
        "DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 AND source IN "
        "('auto_approved', 'aws_auto_approved')",
        d.photo_id, *d.subject));
  const int removed = QTRY(drop_alternate(conn, detection_id));
  QTRY_VOID(tx.commit());
  // Logged after the commit, so a deletion that was rolled back is not reported.
  if (removed > 0)
    LOG_INFO(kTarget, "reject: removed {} alternate embedding(s) for detection {}", removed,
             detection_id);
  return {};
}

Status reassign_detection(db::Connection& conn, int64_t detection_id, int64_t subject_id) {
  const Detection d = QTRY(look_up(conn, detection_id));
  auto tx = QTRY(db::Transaction::begin(conn));
  // A photo keeps a person that another accepted face still shows.
  if (d.subject && !QTRY(other_accepted_face(conn, d, *d.subject, detection_id)))
    QTRY(conn.exec_params(
        "DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 AND source = "
        "'auto_approved'",
        d.photo_id, *d.subject));
  QTRY(conn.exec_params(
      "UPDATE face_detections SET matched_subject_id = ?1, match_source = 'reassigned', "
      "confirmed_at = CURRENT_TIMESTAMP, confirmed_threshold = ( SELECT j.cascade_high_threshold "
      "FROM jobs j JOIN job_photos jp ON jp.job_id = j.id WHERE jp.id = (SELECT photo_id FROM "
      "face_detections WHERE id = ?2) ) WHERE id = ?2",
      subject_id, detection_id));
  // Runs after the old tag's removal: when old and new subject are the same, a tag deleted above
  // is put back here.
  QTRY_VOID(tag_subject(conn, d.photo_id, subject_id));
  const int removed = QTRY(drop_alternate(conn, detection_id));
  QTRY_VOID(tx.commit());
  if (removed > 0)
    LOG_INFO(kTarget, "reassign: removed {} stale alternate(s) for detection {}", removed,
             detection_id);
  return {};
}

}  // namespace quillmar::processing
