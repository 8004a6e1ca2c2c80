#!/usr/bin/env bash
# End-to-end check through the test harness of the folder browser: directory listings on a
# generated tree, the folder operations' answers, files reaching the trash with a raw file's
# sidecars, and thumbnails landing in the cache.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

py=$(command -v /usr/bin/python3 || command -v python3)
tree=$work/tree
mkdir -p "$tree/b/inner" "$tree/A" "$tree/c/.git" "$tree/.hidden" "$work/home/data"
printf 'x' >"$tree/file.txt"
vips black "$tree/A/photo.jpg" 1024 512 --bands 3
printf 'raw' >"$tree/A/IMG_1.CR2"
printf 'sidecar' >"$tree/A/IMG_1.xmp"
printf 'stays' >"$tree/A/photo.xmp"

# The trash is the one under the harness's own data home.
HOME=$work/home XDG_DATA_HOME=$work/home/data \
  "$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

source "$(dirname "$0")/../../support/harness_calls.sh"

list=$(ok browse_list_directory "{\"path\": \"$tree\"}")
check "$list" '[x["name"] for x in r] == ["A", "b", "c"]'
check "$list" '[x["has_children"] for x in r] == [False, True, False] and r[0]["path"] == w + "/tree/A"'
check "$(ok browse_list_directory "{\"path\": \"$work/nowhere\"}")" 'r == []'
check "$(ok browse_home_dir '{}')" 'r == w + "/home"'
check "$(ok browse_list_mounts '{}')" 'isinstance(r, list) and all(list(x.keys()) == ["name", "path", "total_bytes", "is_camera"] for x in r)'
check "$(ok browse_list_volumes '{}')" 'isinstance(r, list)'
refused volumes_eject '{"path": "/"}' 'Refusing to eject the system drive: /'
refused volumes_eject "{\"path\": \"$tree\"}" "Refusing to eject non-volume path: $tree"

check "$(ok fs_read_text_file "{\"path\": \"$tree/file.txt\"}")" 'r == "x"'
refused fs_read_text_file "{\"path\": \"$tree/gone.txt\"}" 'stat failed: No such file or directory (os error 2)'

check "$(ok folder_create "{\"parentPath\": \"$tree\", \"name\": \"  New Folder \"}")" 'r == w + "/tree/New Folder"'
refused folder_create "{\"parentPath\": \"$tree\", \"name\": \"a/b\"}" 'folder name cannot contain slashes'
refused folder_create "{\"parentPath\": \"$tree\", \"name\": \"file.txt\"}" 'a file or folder named file.txt already exists here'
refused folder_rename "{\"path\": \"$tree/b\", \"newName\": \"c\"}" 'a file or folder named c already exists here'
check "$(ok folder_rename "{\"path\": \"$tree/b\", \"newName\": \"d\"}")" 'r == w + "/tree/d"'
refused folder_move "{\"path\": \"$tree/d\", \"destParent\": \"$tree/d/inner\"}" "can't move a folder into itself or a subfolder of itself"
refused folder_move "{\"path\": \"$tree/d\", \"destParent\": \"$tree\"}" 'already in that folder'
check "$(ok folder_move "{\"path\": \"$tree/d\", \"destParent\": \"$tree/c\"}")" 'r == w + "/tree/c/d"'
refused folder_trash "{\"path\": \"$tree/file.txt\"}" "not a directory: $tree/file.txt"
check "$(ok folder_trash "{\"path\": \"$tree/New Folder\"}")" 'r is None'

thumb=$(ok browse_thumbnail "{\"filePath\": \"$tree/A/photo.jpg\"}")
check "$thumb" 'r.startswith(w + "/cache/") and "/browse-thumbs/" in r and r.endswith(".jpg")'
check "$(ok browse_thumbnail "{\"filePath\": \"$tree/A/photo.TIFF\"}")" 'r == w + "/tree/A/photo.TIFF"'
check "$(ok browse_preview "{\"filePath\": \"$tree/A/photo.jpg\"}")" 'r == w + "/tree/A/photo.jpg"'
[ "$(vipsheader -f width "$("$py" -c 'import json,sys; print(json.loads(sys.argv[1]))' "$thumb")")" = 512 ]

report=$(ok files_move_to_trash "{\"paths\": [\"$tree/A/IMG_1.CR2\", \"$tree/A/gone.jpg\", \"$tree/A/photo.jpg\"]}")
check "$report" 'r["total"] == 3 and r["succeeded"] == 2 and r["failed"] == 1 and r["outcomes"][1]["ok"] is False'
trash=$work/home/data/Trash
for f in IMG_1.CR2 IMG_1.xmp photo.jpg "New Folder"; do
  [ -e "$trash/files/$f" ] && [ -e "$trash/info/$f.trashinfo" ] || { echo "not in the trash: $f"; ls -R "$trash"; exit 1; }
done
[ -e "$tree/A/photo.xmp" ] || { echo "a JPEG's photo.xmp went to the trash"; exit 1; }
echo "files harness check passed"
