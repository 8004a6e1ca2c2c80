#!/usr/bin/env bash
# Every command that writes where the page names refuses a relative path and one holding a NUL
# byte with the path gate's text, and writes nothing: the harness runs from a scratch working
# folder, which must stay as it was (its entries, their bytes and times, and its own time, which
# any file made and removed there moves), and the path before the NUL must not appear. Commands
# that read a page path refuse one holding a NUL the same way. A NUL in a name that becomes part
# of a path is refused; an empty folder path gets the command's own words. In lists whose items
# have their own outcomes, a relative source that would be written, moved or renamed and one cut
# at a NUL are each that item's failure, and the good item beside them goes through.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../support/harness_calls.sh"
mkdir -p "$work/cwd/relfolder" "$work/folder/sub" "$work/kept" "$work/src"
vips black "$work/cwd/rel.jpg" 32 24 --bands 3
vips black "$work/kept/keep.jpg" 32 24 --bands 3
vips black "$work/good.jpg" 32 24 --bands 3
for n in t i r; do cp "$work/good.jpg" "$work/src/$n.jpg"; done
# Entries, bytes and times of a folder, and the folder's own time.
snapshot() {
  "$py" -c '
import hashlib, os, sys
d = sys.argv[1]
print(os.stat(d).st_mtime_ns)
for n in sorted(os.listdir(d)):
    p = os.path.join(d, n)
    kind = hashlib.sha256(open(p, "rb").read()).hexdigest() if os.path.isfile(p) else "folder"
    print(n, os.lstat(p).st_mtime_ns, kind)' "$1"
}
# The working folder, and the file that a source cut at its NUL would name.
cwd_before=$(snapshot "$work/cwd") kept_before=$(snapshot "$work/kept")
cd "$work/cwd"
start_harness "$harness"

# Each line: command, then its arguments with %s where the path goes.
outputs=$(cat <<JSON
reports_write_csv {"path": %s, "header": ["a"], "rows": [["1"]]}
subjects_export_csv {"path": %s, "filter": {"organizationId": 1}}
rosters_export_xlsx {"path": %s, "header": ["a"], "rows": [["1"]]}
rosters_export_tsv {"path": %s, "header": ["a"], "rows": [["1"]]}
delivery_csv_export_for_range {"outputPath": %s}
delivery_csv_export_for_send {"sendId": 1, "outputPath": %s}
zip_export_run {"filePaths": ["$work/a.jpg"], "outputPath": %s, "embedMetadata": false}
metadata_export_xmp {"xmpPath": %s, "fields": [{"tag": "XMP-dc:Title", "value": "t", "list": false}]}
catalog_export_file {"srcPath": "$work/a.jpg", "destPath": %s}
catalog_export_assets {"assetIds": [], "destDir": %s, "kind": "original"}
files_transfer {"paths": ["$work/a.jpg"], "dest": %s, "mode": "copy"}
files_ingest {"paths": ["$work/a.jpg"], "targetNames": ["a.jpg"], "dest": %s, "mode": "copy", "applyXmp": false, "xmpOverwrite": false}
files_ingest_check {"dest": %s, "targetNames": ["a.jpg"]}
folder_create {"parentPath": %s, "name": "made"}
folder_move {"path": "$work/folder", "destParent": %s}
JSON
)
inputs=$(cat <<JSON
subjects_import_csv_preview {"path": %s}
subjects_import_csv_apply {"path": %s}
roster_import_read {"path": %s}
metadata_load_xmp_file {"xmpPath": %s}
index_folder {"root": %s, "recursive": false}
search_photos {"roots": [%s], "query": {"colors": [], "include_unrated_only": false}}
processing_index_headshots {"organizationId": 1, "items": [{"file_path": %s, "display_name": "A", "external_id": "e"}]}
JSON
)

# with ARGS PATH-JSON: ARGS with the path put in (the table holds no other % or \\).
# shellcheck disable=SC2059
with() { printf "$1" "$2"; }
while read -r name args; do
  refused "$name" "$(with "$args" '"rel_out"')" 'not an absolute path: rel_out'
  refused "$name" "$(with "$args" "\"$work/dest/nul\\u0000.txt\"")" "path holds a NUL byte: $work/dest/nul\\0.txt"
done <<<"$outputs"
while read -r name args; do
  refused "$name" "$(with "$args" "\"$work/in/nul\\u0000.csv\"")" "path holds a NUL byte: $work/in/nul\\0.csv"
done <<<"$inputs"

# A NUL in a name, an empty folder path, an empty CSV path and a relative folder: refused with
# these words. Each line: command | arguments | the error, ended by a bar (some end in a blank).
whole=$(cat <<JSON
folder_create | {"parentPath": "$work/folder", "name": "evil\\u0000tail"} | path holds a NUL byte: evil\\0tail|
folder_rename | {"path": "$work/folder/sub", "newName": "renamed\\u0000tail"} | path holds a NUL byte: renamed\\0tail|
folder_create | {"parentPath": "", "name": "made"} | parent is not a directory: |
folder_rename | {"path": "", "newName": "made"} | not a directory: |
folder_move | {"path": "", "destParent": "$work/folder"} | not a directory: |
folder_move | {"path": "$work/folder/sub", "destParent": ""} | destination is not a directory: |
folder_trash | {"path": ""} | not a directory: |
folder_rename | {"path": "relfolder", "newName": "made"} | not an absolute path: relfolder|
folder_trash | {"path": "relfolder"} | not an absolute path: relfolder|
delivery_csv_export_for_range | {"outputPath": ""} | creating |
delivery_csv_export_for_send | {"sendId": 1, "outputPath": ""} | send 1 not found|
JSON
)
while IFS='|' read -r name args error _; do
  refused "${name% }" "${args# }" "${error# }"
done <<<"$whole"

# Lists with a relative source (written, moved or renamed) and one cut at a NUL beside a good
# one: each bad one is its own failure. Each line: command | arguments | a check of the answer
# `r`, where `rel(p)` is the gate's refusal of relative p and `nul`, `cut` the cut source and
# its refusal.
g=$work/good.jpg
nul=\"$work/kept/keep.jpg\\u0000tail\"
listed=$(cat <<JSON
metadata_apply | {"filePaths": ["rel.jpg", "./rel.jpg", $nul, "", "$g"], "fields": [{"tag": "XMP-dc:Title", "value": "kept", "list": false}]} | [tuple(o.values()) for o in r] == [("rel.jpg", False, rel("rel.jpg")), ("./rel.jpg", False, rel("./rel.jpg")), (nul, False, cut), ("", False, "unsupported extension: "), ("$g", True, None)]
metadata_adjust_datetime | {"filePaths": ["rel.jpg", $nul, "", "$g"], "mode": "set", "direction": "add", "value": "2021:02:03 04:05:06"} | [tuple(o.values()) for o in r] == [("rel.jpg", False, rel("rel.jpg")), (nul, False, cut), ("", False, "unsupported extension: "), ("$g", True, None)]
ratings_set_rating_batch | {"paths": ["rel.jpg", $nul, "$g"], "rating": 4} | r is None
ratings_set_color_batch | {"paths": ["rel.jpg", $nul, "$g"], "colorLabel": "red"} | r is None
ratings_get_batch | {"paths": ["rel.jpg", $nul, "$g"]} | [tuple(x.values()) for x in r] == [("$g", 4, "red")]
metadata_read_for_photos | {"filePaths": [$nul, "rel.jpg", "$g"], "tags": ["XMP-dc:Title"]} | [(x["file_path"], x["tags"].get("XMP-dc:Title")) for x in r] == [(nul, None), ("rel.jpg", None), ("$g", "kept")]
zip_export_run | {"filePaths": [$nul, "$g"], "outputPath": "$work/zips/a.zip", "embedMetadata": false} | r["status"] == "partial" and [(o["ok"], o["error"]) for o in r["outcomes"]] == [(False, cut), (True, None)]
files_transfer | {"paths": ["rel.jpg", "./rel.jpg", $nul, "$work/src/t.jpg"], "dest": "$work/moved", "mode": "move"} | r["succeeded"] == 1 and r["failed"] == [{"source": "rel.jpg", "error": rel("rel.jpg")}, {"source": "./rel.jpg", "error": rel("./rel.jpg")}, {"source": nul, "error": cut}]
files_ingest | {"paths": ["rel.jpg", $nul, "$work/src/i.jpg"], "targetNames": ["a.jpg", "b.jpg", "c.jpg"], "dest": "$work/ingested", "mode": "move", "applyXmp": false, "xmpOverwrite": false} | r["succeeded"] == 1 and r["failed"] == [{"source": "rel.jpg", "error": rel("rel.jpg")}, {"source": nul, "error": cut}]
files_rename_batch | {"paths": ["./rel.jpg", $nul, "", "$work/src/r.jpg"], "targetNames": ["x.jpg", "y.jpg", "e.jpg", "z.jpg"]} | r["succeeded"] == 1 and r["failed"] == [{"source": "./rel.jpg", "error": rel("./rel.jpg")}, {"source": nul, "error": cut}, {"source": "", "error": "source has no parent directory"}]
JSON
)
while IFS='|' read -r name args expr; do
  "$py" -c '
import json, sys
r = json.loads(sys.argv[1]); w = sys.argv[3]
nul = w + "/kept/keep.jpg\0tail"
cut = "path holds a NUL byte: " + w + "/kept/keep.jpg\\0tail"
rel = lambda p: "not an absolute path: " + p
assert eval(sys.argv[2]), (sys.argv[2], r)' "$(ok "${name% }" "${args# }")" "${expr# }" "$work" || { echo "${name% } answered otherwise"; exit 1; }
done <<<"$listed"

# The good items went through.
[ "$(exiftool -s3 -XMP-dc:Title "$g")" = kept ] && [ "$(exiftool -s3 -DateTimeOriginal "$g")" = "2021:02:03 04:05:06" ]
[ "$(exiftool -s3 -XMP-xmp:Rating "$g")" = 4 ] && [ "$(exiftool -s3 -XMP-xmp:Label "$g")" = Red ]
[ -f "$work/moved/t.jpg" ] && [ -f "$work/ingested/c.jpg" ] && [ -f "$work/src/z.jpg" ] && [ -f "$work/zips/a.zip" ]

[ "$(snapshot "$work/cwd")" = "$cwd_before" ] || { echo "the working folder changed:"; diff <(echo "$cwd_before") <(snapshot "$work/cwd"); exit 1; }
[ "$(snapshot "$work/kept")" = "$kept_before" ] || { echo "the file a cut path names changed"; exit 1; }
[ ! -e "$work/dest" ] && [ ! -e "$work/in" ] || { echo "a path cut at its NUL was made: $(find "$work/dest" "$work/in" 2>/dev/null)"; exit 1; }
left=$(find "$work" -name 'rel_out*' -o -name 'nul*' -o -name made -o -name 'evil*' -o -name 'renamed*')
[ -z "$left" ] || { echo "written: $left"; exit 1; }
[ -d "$work/folder/sub" ] || { echo "the folder to move or rename was moved"; exit 1; }

# An absolute path still goes through: the gate refuses only what it names.
check "$(ok reports_write_csv "{\"path\": \"$work/r.csv\", \"header\": [\"a\"], \"rows\": []}")" 'r is None'
[ -f "$work/r.csv" ] || { echo "no report CSV"; exit 1; }
echo "page paths harness check passed"
