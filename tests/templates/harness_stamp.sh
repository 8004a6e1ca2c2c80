#!/usr/bin/env bash
# Stamping through the test harness: a JPEG and a raw file are stamped, the answered map equals
# what `exiftool -j` reads back from the file or the sidecar, and the raw file stamps twice.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
command -v exiftool >/dev/null || { echo "no exiftool: skipped"; exit 0; }

source "$(dirname "$0")/../support/harness_calls.sh"
start_harness "$harness"

mkdir -p "$work/photos"
vips black "$work/photos/a.jpg" 64 48 --bands 3
vips black "$work/photos/raw.jpg" 64 48 --bands 3
exiftool -q -overwrite_original '-EXIF:UserComment= ' -- "$work/photos/raw.jpg"
mv "$work/photos/raw.jpg" "$work/photos/b.CR2"

db="$work/data/harrowick-local.db"
sqlite3 "$db" "
  INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');
  INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (1, 'LU', 'Fall', 1, '2026-09-14');
  INSERT INTO subjects (id, external_id, display_name, organization_id, team_or_group) VALUES
    (1, 'LU-1', 'Robin Hale', 1, 'Hawks'), (2, 'LU-2', 'amy Zed', 1, 'Owls');
  INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'LU-26-1'), (1, 2, 'LU-26-2');
  INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '$work/photos/a.jpg'), (2, 1, '$work/photos/b.CR2'),
    (3, 1, '$work/photos/c.mov');
  INSERT INTO photo_subjects (photo_id, subject_id) VALUES (1, 1), (1, 2), (2, 1), (3, 1);"

stamp() { curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "{\"photoId\": $1}" "$url/harness/stamp"; }

# check PHOTO FILE TAGS...: the stamped map equals the file's tags as exiftool reads them.
check() {
  local photo=$1 file=$2; shift 2
  code=$(stamp "$photo")
  [ "$code" = 200 ] || { echo "stamp $photo: $code $(cat "$work/body")"; exit 1; }
  exiftool -j "${@/#/-}" -- "$file" >"$work/read"
  python3 - "$work/body" "$work/read" "$@" <<'PY'
import json, sys
answer = json.load(open(sys.argv[1])); row = json.load(open(sys.argv[2]))[0]
tags = sys.argv[3:]
names = ["UserComment", "Keywords", "PersonInImage"]
assert list(answer) == names, answer
for name, tag in zip(names, tags):
    got = row[tag.split(":")[1]]
    value = answer[name]
    if value["kind"] == "multi":
        want = value["values"]
        got = got if isinstance(got, list) else [got]
    else:
        want = value["value"]
    assert got == want, (name, got, want)
PY
}

check 1 "$work/photos/a.jpg" EXIF:UserComment IPTC:Keywords XMP-iptcExt:PersonInImage
check 2 "$work/photos/b.xmp" XMP-exif:UserComment XMP-dc:Subject XMP-iptcExt:PersonInImage
sqlite3 "$db" "UPDATE job_assignments SET stamp_value = 'LU-26-9' WHERE subject_id = 1;"
check 2 "$work/photos/b.xmp" XMP-exif:UserComment XMP-dc:Subject XMP-iptcExt:PersonInImage
grep -q '"LU-26-9"' "$work/body" || { echo "second stamping kept old values: $(cat "$work/body")"; exit 1; }

code=$(stamp 3)
[ "$code" = 400 ] && [ "$(cat "$work/body")" = "{\"error\":\"exiftool failed for $work/photos/c.mov\"}" ] || { echo "mov: $code $(cat "$work/body")"; exit 1; }
code=$(stamp 99)
[ "$code" = 400 ] && [ "$(cat "$work/body")" = '{"error":"photo 99 not found"}' ] || { echo "missing: $code $(cat "$work/body")"; exit 1; }
echo "stamping harness check passed"
