#!/usr/bin/env bash
# End-to-end check through the test harness of the file batches: a cropped, turned JPEG packed
# into a zip comes out at its cropped size with its orientation; a transfer never replaces a
# file; ratings reach a JPEG and a raw file's sidecar, a second change too; a rename carries the
# rating; an ingest brings the sidecar along.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"

src=$work/src
mkdir -p "$src" "$work/dest"
vips black "$src/turned.jpg" 400 300 --bands 3
exiftool -q -overwrite_original -Orientation#=6 "$src/turned.jpg"
printf 'kept' >"$work/dest/turned.jpg"

ok crops_set "{\"filePath\": \"$src/turned.jpg\", \"crop\": [0.25, 0, 0.5, 0.5, 0]}" >/dev/null
zip=$(ok zip_export_run "{\"filePaths\": [\"$src/turned.jpg\"], \"outputPath\": \"$work/zips/e.zip\", \"embedMetadata\": false}")
check "$zip" 'r["status"] == "success" and r["outcomes"][0]["ok"] and r["output_path"] == w + "/zips/e.zip"'
unzip -q "$work/zips/e.zip" -d "$work/unzipped"
[ "$(vipsheader -f width "$work/unzipped/turned.jpg")x$(vipsheader -f height "$work/unzipped/turned.jpg")" = 200x150 ]
[ "$(exiftool -s3 -n -Orientation "$work/unzipped/turned.jpg")" = 6 ]

moved=$(ok files_transfer "{\"paths\": [\"$src/turned.jpg\"], \"dest\": \"$work/dest\", \"mode\": \"copy\"}")
check "$moved" 'r["succeeded"] == 1 and r["renamed"] == 1 and r["failed"] == []'
[ "$(cat "$work/dest/turned.jpg")" = kept ] && cmp -s "$src/turned.jpg" "$work/dest/turnedA.jpg"
refused files_transfer "{\"paths\": [], \"dest\": \"$work/dest\", \"mode\": \"Copy\"}" 'invalid mode: Copy'

vips black "$src/r.jpg" 64 48 --bands 3
vips black "$work/raw.tif" 16 16 --bands 3 && mv "$work/raw.tif" "$src/IMG_9.dng"
both="[\"$src/r.jpg\", \"$src/IMG_9.dng\"]"
for rating in 3 5; do
  check "$(ok ratings_set_rating_batch "{\"paths\": $both, \"rating\": $rating}")" 'r is None'
  [ "$(exiftool -s3 -XMP-xmp:Rating "$src/r.jpg")" = $rating ] && [ "$(exiftool -s3 -XMP-xmp:Rating "$src/IMG_9.xmp")" = $rating ]
done
check "$(ok files_rename_batch "{\"paths\": [\"$src/r.jpg\"], \"targetNames\": [\"renamed.jpg\"]}")" 'r["succeeded"] == 1'
check "$(ok ratings_get_batch "{\"paths\": [\"$src/renamed.jpg\", \"$src/r.jpg\"]}")" '[(x["file_path"], x["rating"]) for x in r] == [(w + "/src/renamed.jpg", 5)]'
ingested=$(ok files_ingest "{\"paths\": [\"$src/IMG_9.dng\"], \"targetNames\": [\"day1/Team_9.dng\"], \"dest\": \"$work/in\", \"mode\": \"copy\", \"applyXmp\": true, \"xmpOverwrite\": false}")
check "$ingested" 'r["succeeded"] == 1 and r["failed"] == []'
[ "$(exiftool -s3 -XMP-xmp:Rating "$work/in/day1/Team_9.xmp")" = 5 ]

echo "transfer harness check passed"
