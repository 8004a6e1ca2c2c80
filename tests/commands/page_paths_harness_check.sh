#!/usr/bin/env bash
# Every command that writes where the page names refuses a relative path and one holding a NUL
# byte with the path gate's text, and writes nothing: the harness runs from an empty scratch
# working folder, which must stay empty, and the path before the NUL must not appear. Commands
# that read a page path refuse one holding a NUL the same way.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../support/harness_calls.sh"
mkdir "$work/cwd" "$work/folder"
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
metadata_read_for_photos {"filePaths": [%s], "tags": []}
index_folder {"root": %s, "recursive": false}
search_photos {"roots": [%s], "query": {"colors": [], "include_unrated_only": false}}
processing_index_headshots {"organizationId": 1, "items": [{"file_path": %s, "display_name": "A", "external_id": "e"}]}
files_ingest {"paths": [%s], "targetNames": ["a.jpg"], "dest": "$work/in", "mode": "copy", "applyXmp": false, "xmpOverwrite": false}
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

[ -z "$(ls -A "$work/cwd")" ] || { echo "written into the working folder: $(ls -A "$work/cwd")"; exit 1; }
[ ! -e "$work/dest" ] && [ ! -e "$work/in" ] || { echo "a path cut at its NUL was made: $(find "$work/dest" "$work/in" 2>/dev/null)"; exit 1; }
left=$(find "$work" -name 'rel_out*' -o -name 'nul*' -o -name made)
[ -z "$left" ] || { echo "written: $left"; exit 1; }
[ -d "$work/folder" ] || { echo "the folder to move was moved"; exit 1; }

# An absolute path still goes through: the gate refuses only what it names.
check "$(ok reports_write_csv "{\"path\": \"$work/r.csv\", \"header\": [\"a\"], \"rows\": []}")" 'r is None'
[ -f "$work/r.csv" ] || { echo "no report CSV"; exit 1; }
echo "page paths harness check passed"
