#!/usr/bin/env bash
# End-to-end check through the test harness of the photo index and the metadata commands: a
# folder indexed by index_folder is found by search_index and listed by index_status,
# metadata_apply changes what ExifTool reads and what the index finds, and a hostile tag name
# (an option, or a file-system tag that would move the photo) runs nothing.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

py=$(command -v /usr/bin/python3 || command -v python3)
shots=$work/Photos_2024
mkdir -p "$shots/day2" "$work/Photos_2024X"
vips black "$shots/a.jpg" 40 30 --bands 3
vips black "$shots/day2/b.jpg" 40 30 --bands 3
cp "$shots/a.jpg" "$work/Photos_2024X/c.jpg"
exiftool -q -overwrite_original -XMP-iptcExt:PersonInImage="Anna Smith" -XMP-iptcExt:PersonInImage="Bo Lind" -- "$shots/a.jpg" "$work/Photos_2024X/c.jpg"

"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

source "$(dirname "$0")/../../support/harness_calls.sh"

check "$(ok index_folder "{\"root\": \"$shots\", \"recursive\": true}")" 'r == {"root": w + "/Photos_2024", "scanned": 2, "indexed": 2, "skipped_unchanged": 0, "failed": 0, "done": True}'
check "$(ok index_folder "{\"root\": \"$work/Photos_2024X\", \"recursive\": true}")" 'r["indexed"] == 1'
check "$(ok index_folder "{\"root\": \"$shots/\", \"recursive\": true}")" 'r["skipped_unchanged"] == 2 and r["indexed"] == 0'
check "$(ok search_index "{\"query\": {\"anywhere\": \" SMITH \", \"folder\": \"$shots\"}}")" '[x["file_name"] for x in r] == ["a.jpg"] and r[0]["persons"] == "Anna Smith, Bo Lind"'
check "$(ok index_status '{}')" 'r["total_photos"] == 3 and sorted((x["root_path"], x["photo_count"]) for x in r["roots"]) == [(w + "/Photos_2024", 2), (w + "/Photos_2024/", 2), (w + "/Photos_2024X", 1)]'

check "$(ok metadata_apply "{\"filePaths\": [\"$shots/day2/b.jpg\"], \"fields\": [{\"tag\": \"XMP-dc:Title\", \"list\": false, \"value\": \"Cup final\"}]}")" 'r == [{"file_path": w + "/Photos_2024/day2/b.jpg", "ok": True, "error": None}]'
check "$(ok metadata_read_for_photos "{\"filePaths\": [\"$shots/day2/b.jpg\"], \"tags\": [\"XMP-dc:Title\"]}")" 'r[0]["tags"] == {"XMP-dc:Title": "Cup final"}'
[ "$(exiftool -s3 -XMP-dc:Title "$shots/day2/b.jpg")" = "Cup final" ]
check "$(ok search_index '{"query": {"title": "cup"}}')" '[x["file_name"] for x in r] == ["b.jpg"]'

refused metadata_read_for_photos "{\"filePaths\": [\"$shots/a.jpg\"], \"tags\": [\"if\", \"\${system(\\\"touch $work/marker\\\")}\"]}" 'invalid tag name: if'
refused metadata_apply "{\"filePaths\": [\"$shots/a.jpg\"], \"fields\": [{\"tag\": \"XMP-dc:Title<\", \"list\": false, \"value\": \"x\"}]}" 'invalid tag name: XMP-dc:Title<'
[ ! -e "$work/marker" ]
refused metadata_apply "{\"filePaths\": [\"$shots/day2/b.jpg\"], \"fields\": [{\"tag\": \"System:FileName\", \"list\": false, \"value\": \"../../escaped.jpg\"}]}" 'not a metadata tag: System:FileName'
[ -f "$shots/day2/b.jpg" ]
[ ! -e "$work/escaped.jpg" ]
check "$(ok search_photos "{\"roots\": [\"$work\"], \"query\": {\"persons\": \"lind\", \"colors\": [], \"include_unrated_only\": false}}")" 'sorted(x["file_name"] for x in r) == ["a.jpg", "c.jpg"]'
echo "indexer harness check passed"
