#!/usr/bin/env bash
# The embed job through the test harness on rows inserted into its database: the tagged photos
# are stamped by the real ExifTool, one "processing-progress" per photo arrives over /events,
# the rows record embedded or error with the values, and the answer holds the counts.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
command -v exiftool >/dev/null || { echo "no exiftool: skipped"; exit 0; }
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../support/harness_calls.sh"
start_harness "$harness"

mkdir -p "$work/photos"
vips black "$work/photos/a.jpg" 64 48 --bands 3
vips black "$work/photos/c.jpg" 64 48 --bands 3
db="$work/data/harrowick-local.db"
sqlite3 "$db" "
  INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');
  INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'LU', 'Fall', 1);
  INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES
    (1, 'LU-1', 'Robin Hale', 1), (2, 'LU-2', 'Amy Zed', 1);
  INSERT INTO job_photos (id, job_id, file_path) VALUES (7, 1, '$work/photos/c.jpg'),
    (8, 1, '$work/photos/b.mov'), (9, 1, '$work/photos/a.jpg'), (10, 1, '$work/photos/untagged.jpg');
  INSERT INTO photo_subjects (photo_id, subject_id) VALUES (9, 1), (9, 2), (8, 1), (7, 2);"

curl -s -N -H "x-harness-token: $token" "$url/events" >"$work/events" &
pids+=($!)
sleep 0.5
check "$(ok processing_embed_job '{"jobId": 1}')" "r == {'total': 3, 'embedded': 2, 'errored': 1, 'skipped': 0}"
for _ in $(seq 50); do [ "$(grep -c '^event: processing-progress' "$work/events")" -ge 3 ] && break; sleep 0.1; done
"$py" - "$work/events" "$work/photos" <<'PY'
import json, sys
data = [json.loads(l[5:]) for l in open(sys.argv[1]) if l.startswith('data:') and '"current_status"' in l]
photos = sys.argv[2]
assert [(d['completed'], d['current_path'], d['current_status']) for d in data] == [
    (1, photos + '/a.jpg', 'embedded'), (2, photos + '/b.mov', 'error'), (3, photos + '/c.jpg', 'embedded')], data
assert data[1]['error_message'] == 'exiftool failed for ' + photos + '/b.mov' and data[0]['error_message'] is None, data
PY
sqlite3 -json "$db" "SELECT id, status, error_message, stamped_values FROM job_photos ORDER BY id" >"$work/rows"
exiftool -j -XMP-iptcExt:PersonInImage -- "$work/photos/a.jpg" >"$work/read"
"$py" - "$work/rows" "$work/read" "$work/photos" <<'PY'
import json, sys
rows = {r['id']: r for r in json.load(open(sys.argv[1]))}
read = json.load(open(sys.argv[2]))[0]
assert rows[8]['status'] == 'error' and rows[8]['stamped_values'] is None, rows[8]
assert rows[10]['status'] == 'pending', rows[10]
stored = json.loads(rows[9]['stamped_values'])
assert rows[9]['status'] == 'embedded' and rows[9]['error_message'] is None, rows[9]
assert stored['PersonInImage'] == {'kind': 'multi', 'values': ['Amy Zed', 'Robin Hale']}, stored
assert read['PersonInImage'] == ['Amy Zed', 'Robin Hale'], read
PY
refused processing_embed_job '{"jobId": "1"}' 'invalid args `jobId` for command `processing_embed_job`: invalid type: string "1", expected i64'
echo "embed job harness check passed"
