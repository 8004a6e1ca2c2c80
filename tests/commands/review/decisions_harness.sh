#!/usr/bin/env bash
# The review decisions through the test harness on rows inserted into its database: confirm,
# reassign and reject answer null and leave the tags, alternates and kit colour sample they
# should, the confirmed photo's file carries its subjects (read back by ExifTool), and refused
# decisions change nothing.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
command -v exiftool >/dev/null || { echo "no exiftool: skipped"; exit 0; }
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"

mkdir -p "$work/photos"
vips black "$work/photos/a.jpg" 64 48 --bands 3
db="$work/data/harrowick-local.db"
sqlite3 "$db" "
  INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');
  INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'LU', 'Fall', 1);
  INSERT INTO categories (id, organization_id, name) VALUES (7, 1, 'Varsity');
  INSERT INTO subjects (id, external_id, display_name, organization_id, category_id) VALUES
    (1, 'LU-1', 'Robin Hale', 1, 7), (2, 'LU-2', 'Amy Zed', 1, NULL);
  INSERT INTO job_photos (id, job_id, file_path) VALUES (9, 1, '$work/photos/a.jpg');
  INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,
    matched_subject_id, match_source) VALUES
    (42, 9, 0.1, 0.1, 0.2, 0.2, x'00', 1, 'auto'), (43, 9, 0.5, 0.1, 0.2, 0.2, x'00', 1, 'auto'),
    (44, 9, 0.7, 0.1, 0.2, 0.2, x'00', NULL, 'unmatched');
  INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (9, 1, 'manual');
  INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES
    (1, x'00', 'alternate:detection_id=43'), (1, x'00', 'alternate:detection_id=430');"

state() {
  sqlite3 "$db" "SELECT group_concat(t, ' ') FROM (
    SELECT 'tag:' || subject_id || '/' || source AS t FROM photo_subjects WHERE photo_id = 9
    UNION ALL SELECT 'face:' || id || '/' || match_source || '/' || IFNULL(matched_subject_id, '-')
      || '/' || IFNULL(confirmed_threshold, '-') FROM face_detections
    UNION ALL SELECT 'ref:' || source_image_path FROM face_embeddings
    UNION ALL SELECT 'sample:' || printf('%06x', color_rgb) || '/' || category_id || '/' || source
      || '/' || face_detection_id FROM category_color_samples ORDER BY 1)"
}
persons() { exiftool -j -XMP-iptcExt:PersonInImage -- "$work/photos/a.jpg" >"$work/read"; "$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))[0].get("PersonInImage"))' "$work/read"; }
expect() { [ "$1" = "$2" ] || { echo "expected: $2"; echo "got:      $1"; exit 1; }; }

check "$(ok processing_confirm_face '{"detectionId": 42}')" 'r is None'
expect "$(state)" "face:42/confirmed/1/0.4 face:43/auto/1/- face:44/unmatched/-/- ref:alternate:detection_id=43 ref:alternate:detection_id=430 sample:080808/7/confirmed/42 tag:1/auto_approved"
expect "$(persons)" "Robin Hale"

# Face 42 still shows subject 1, so its tag stays; face 43's alternate goes.
check "$(ok processing_reassign_face '{"detectionId": 43, "subjectId": 2}')" 'r is None'
expect "$(state)" "face:42/confirmed/1/0.4 face:43/reassigned/2/0.4 face:44/unmatched/-/- ref:alternate:detection_id=430 sample:080808/7/confirmed/42 tag:1/auto_approved tag:2/auto_approved"
expect "$(persons)" "['Amy Zed', 'Robin Hale']"

check "$(ok processing_reject_face '{"detectionId": 42}')" 'r is None'
expect "$(state)" "face:42/rejected/1/0.4 face:43/reassigned/2/0.4 face:44/unmatched/-/- ref:alternate:detection_id=430 sample:080808/7/confirmed/42 tag:2/auto_approved"

before=$(state)
refused processing_reassign_face '{"detectionId": 43, "subjectId": 77}' 'FOREIGN KEY constraint failed'
refused processing_confirm_face '{"detectionId": 44}' 'detection has no candidate match'
refused processing_reject_face '{"detectionId": 999}' 'detection 999 not found'
refused processing_confirm_face '{"detectionId": "42"}' 'invalid args `detectionId` for command `processing_confirm_face`: invalid type: string "42", expected i64'
refused processing_reassign_face '{"detectionId": 43}' 'invalid args `subjectId` for command `processing_reassign_face`: command processing_reassign_face missing required key subjectId'
expect "$(state)" "$before"
echo "review decisions harness check passed"
