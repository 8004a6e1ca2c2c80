#!/usr/bin/env bash
# A kill -9 of the program during a stamping batch: its kept ExifTool processes end within 2 s,
# and every photo is either untouched or fully written (same pixels, ExifTool reads its values),
# with no ExifTool temporary file left beside it.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
command -v exiftool >/dev/null || { echo "no exiftool: skipped"; exit 0; }

source "$(dirname "$0")/../support/harness_calls.sh"
# The kept processes name their configuration file under this folder: that is how they are found.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$work/run"
start_harness "$harness"
harness_pid=${pids[0]}

mkdir -p "$work/photos" "$work/orig"
vips gaussnoise "$work/orig/src.jpg[Q=90]" 1500 1000
n=150
sql="INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');
  INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (1, 'LU', 'Fall', 1, '2026-09-14');
  INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'LU-1', 'Robin Hale', 1);
  INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'LU-26-1');"
for i in $(seq $n); do
  cp "$work/orig/src.jpg" "$work/photos/p$i.jpg"
  sql+="INSERT INTO job_photos (id, job_id, file_path) VALUES ($i, 1, '$work/photos/p$i.jpg');
    INSERT INTO photo_subjects (photo_id, subject_id) VALUES ($i, 1);"
done
sqlite3 "$work/data/harrowick-local.db" "$sql"
touch "$work/copied"

stamp() { curl -s -o /dev/null -X POST -H "x-harness-token: $token" -d "{\"photoId\": $1}" "$url/harness/stamp" || true; }
# Six callers side by side, so several kept processes are mid-write at the kill.
for lane in 0 1 2 3 4 5; do
  ( for i in $(seq $((lane + 1)) 6 $n); do stamp "$i"; done ) &
done
# The kill comes once a tenth of the photos are written.
for _ in $(seq 600); do
  [ "$(find "$work/photos" -newer "$work/copied" -name '*.jpg' | wc -l)" -ge $((n / 10)) ] && break
  sleep 0.02
done
kill -9 "$harness_pid"
sleep 2
left=$(pgrep -f -- "$work/run" || true)
[ -z "$left" ] || { echo "ExifTool processes outlived the program: $left"; ps -o pid,ppid,cmd -p $left; exit 1; }
wait 2>/dev/null || true

written=()
for i in $(seq $n); do
  f="$work/photos/p$i.jpg"
  [ ! -e "${f}_exiftool_tmp" ] || { echo "temporary file left for $f"; exit 1; }
  cmp -s "$f" "$work/orig/src.jpg" || written+=("$f")
done
[ ${#written[@]} -gt 0 ] && [ ${#written[@]} -lt $n ] || { echo "the kill missed the batch: ${#written[@]} written"; exit 1; }
# Every written photo holds the whole stamp; a few of them are checked pixel by pixel.
exiftool -j -XMP-iptcExt:PersonInImage -EXIF:UserComment -- "${written[@]}" >"$work/read"
python3 - "$work/read" ${#written[@]} <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))
assert len(rows) == int(sys.argv[2]), len(rows)
for r in rows:
    assert r.get("PersonInImage") == "Robin Hale" and r.get("UserComment") == "LU-26-1", r
PY
for f in "${written[@]:0:3}"; do
  vips subtract "$f" "$work/orig/src.jpg" "$work/diff.v"
  vips abs "$work/diff.v" "$work/abs.v"
  [ "$(vips max "$work/abs.v")" = 0.000000 ] || { echo "pixels changed: $f"; exit 1; }
done
echo "kill during stamping check passed (${#written[@]} of $n photos written)"
