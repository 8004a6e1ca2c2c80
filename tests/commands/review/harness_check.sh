#!/usr/bin/env bash
# End-to-end check through the test harness of the review reads and hand tagging, on rows
# written straight into the data folder's database: the photo list and counts, tagging with the
# bulk stop, the match summary, the filtered queue and the two lookups.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)

source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"

sqlite3 "$work/data/harrowick-local.db" "
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'P-1', 'bea', 1), (2, 'P-2', 'Ann', 1);
INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (1, 'J1', 'Fall', 1, '2026-09-14');
INSERT INTO job_photos (id, job_id, file_path, status) VALUES (1, 1, '/s/b.jpg', 'pending'), (2, 1, '/s/B.jpg', 'pending'), (3, 1, '/s/c.jpg', 'matched'), (4, 1, '/s/d.jpg', 'Odd');
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, match_confidence, match_source, engine) VALUES
  (1, 3, 0, 0, 1, 1, x'00', 1, 0.9, 'auto_approved', 'auraface'), (2, 3, 0.1, 0.1, 0.2, 0.2, x'00', NULL, NULL, 'unmatched', 'auraface'), (3, 1, 0, 0, 1, 1, x'00', 2, 0.4, 'auto', 'aws');
INSERT INTO photo_subjects (photo_id, subject_id, confidence, source) VALUES (3, 1, 0.9, 'auto_approved');
INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (3, 'Bea B');
"

check "$(ok processing_list_photos '{"jobId": 1}')" '[p["file_path"] for p in r] == ["/s/B.jpg", "/s/b.jpg", "/s/c.jpg", "/s/d.jpg"] and r[0]["ocr_miss_visible_jersey"] is False'
check "$(ok processing_status_counts '{"jobId": 1}')" 'r == {"total": 4, "pending": 2, "matched": 1, "embedded": 0, "unmatched": 0, "error": 0, "skipped": 0}'

# Photo 1 is tagged by hand while still pending: the summary takes it away once.
check "$(ok processing_set_photo_subjects '{"photoId": 1, "subjectIds": [1, 2]}')" 'r is None'
check "$(ok processing_list_photo_subjects '{"photoId": 1}')" '[(e["subject_display_name"], e["source"], e["confidence"]) for e in r] == [("Ann", "manual", None), ("bea", "manual", None)]'
sqlite3 "$work/data/harrowick-local.db" "UPDATE job_photos SET status = 'pending' WHERE id = 1"
check "$(ok processing_job_match_summary '{"jobId": 1}')" 'r["total_photos"] == 4 and r["matched_photos"] == 2 and r["pending_photos"] == 2 and r["scanned_unmatched_photos"] == 1 and r["auraface_matched_photos"] == 1 and r["aws_enabled"] is False'
check "$(ok processing_job_match_summary '{}')" 'r["total_photos"] == 4'
refused processing_set_photo_subjects_bulk '{"photoIds": [2, 99, 4], "subjectIds": [2]}' 'FOREIGN KEY constraint failed'
check "$(ok processing_list_photos '{"jobId": 1}')" '[p["status"] for p in r] == ["matched", "pending", "matched", "Odd"]'
refused processing_set_photo_subjects '{"photoId": 2, "subjectIds": [1, 1]}' 'UNIQUE constraint failed: photo_subjects.photo_id, photo_subjects.subject_id'
refused processing_list_photos '{"jobId": 1.0}' 'invalid args `jobId` for command `processing_list_photos`: invalid type: floating point `1.0`, expected i64'

check "$(ok processing_list_review_queue '{}')" '[d["id"] for d in r] == [2, 3, 1] and r[2]["iptc_persons"] == "Bea B" and r[2]["matched_subject_name"] == "bea"'
check "$(ok processing_list_review_queue '{"jobId": 1, "engine": "auraface", "sources": ["auto_approved", "unmatched"]}')" '[d["id"] for d in r] == [2, 1]'
check "$(ok processing_list_review_queue "{\"sources\": [\"x' OR 1=1 --\"]}")" 'r == []'
check "$(ok processing_review_source_counts '{"jobId": 1}')" 'sorted(map(tuple, r)) == [("auto", 1), ("auto_approved", 1), ("unmatched", 1)]'
check "$(ok processing_list_face_detections '{"photoId": 3}')" '[d["id"] for d in r] == [1, 2] and "embedding" not in r[0]'
check "$(ok processing_archive_for_subject '{"subjectId": 2}')" '[(e["file_path"], e["job_external_id"]) for e in r] == [("/s/B.jpg", "J1"), ("/s/b.jpg", "J1")]'
echo "review harness check passed"
