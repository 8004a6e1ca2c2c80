#!/usr/bin/env bash
# End-to-end check through the test harness of the job scans and the IPTC person import: a
# generated folder scanned into a job answers its counts and stores the fingerprints, a second
# scan finds them all present, and the names embedded in the photos resolve to the job's
# subjects.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

py=$(command -v /usr/bin/python3 || command -v python3)
shots=$work/shots
mkdir -p "$shots/day2"
for i in 1 2 3; do vips black "$shots/IMG_$i.jpg" 40 30 --bands 3; done
vips black "$shots/day2/IMG_4.jpg" 40 30 --bands 3
printf 'raw' >"$shots/IMG_5.CR2"
printf 'notes' >"$shots/notes.txt"
exiftool -q -overwrite_original -XMP-iptcExt:PersonInImage="Ann Lee" -XMP-iptcExt:PersonInImage=Bob -- "$shots/IMG_1.jpg"
exiftool -q -overwrite_original -XMP-iptcExt:PersonInImage=Nobody -- "$shots/IMG_2.jpg"

"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

source "$(dirname "$0")/../../support/harness_calls.sh"
sql() { "$py" -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.commit()' "$work/data/harrowick-local.db" "$1"; }
sql_value() { "$py" -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$work/data/harrowick-local.db" "$1"; }

# The job and its subjects come from other commands; here they are written directly.
sql "INSERT INTO organizations (id, name) VALUES (1, 'League');
     INSERT INTO jobs (id, external_id, name, organization_id) VALUES (7, 'J7', 'Day', 1);
     INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'S1', 'Ann Lee', 1), (2, 'S2', 'Bob', 1);
     INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (7, 1, 'a');"

first=$(ok processing_scan_folder "{\"jobId\": 7, \"folder\": \"$shots\", \"recursive\": true}")
check "$first" 'r == {"root": w + "/shots", "total_seen": 6, "inserted": 5, "already_present": 0, "skipped_unsupported": 1, "hash_errors": []}'
[ "$(sql_value "SELECT COUNT(*) FROM job_photos WHERE job_id = 7 AND file_hash GLOB '[0-9a-f]*-[0-9a-f]*' AND status = 'pending'")" = 5 ]
again=$(ok processing_scan_folder "{\"jobId\": 7, \"folder\": \"$shots\", \"recursive\": true}")
check "$again" 'r["inserted"] == 0 and r["already_present"] == 5'
check "$(ok processing_scan_paths "{\"jobId\": 7, \"paths\": [\"$shots/IMG_1.jpg\", \"$shots/day2\"]}")" 'r["root"] == "(selection of 2 files)" and r["already_present"] == 1 and r["total_seen"] == 1'
check "$(ok browse_list_photos "{\"folder\": \"$shots\", \"recursive\": false}")" 'sorted(x["file_name"] for x in r) == ["IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_5.CR2"]'

check "$(ok processing_ingest_iptc_persons '{"jobId": 7}')" 'r == {"job_id": 7, "photos_scanned": 5, "names_extracted": 3, "names_resolved": 2, "names_unresolved": 1}'
photo=$(sql_value "SELECT id FROM job_photos WHERE file_path = '$shots/IMG_1.jpg'")
check "$(ok processing_photo_iptc_persons "{\"photoId\": $photo}")" '[(x["iptc_name"], x["resolved_subject_id"]) for x in r] == [("Ann Lee", 1), ("Bob", 2)]'
check "$(ok processing_read_person_in_image "{\"filePaths\": [\"$shots/IMG_1.jpg\", \"$shots/IMG_3.jpg\"]}")" '[x["person_in_image"] for x in r] == ["Ann Lee", None]'
echo "files scan harness check passed"
