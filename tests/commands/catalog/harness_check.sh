#!/usr/bin/env bash
# End-to-end check through the test harness of the catalogue's listing, detail, stats, folder
# tree, preview stats and regeneration, exports, the estimate and the removals, on a folder
# catalogued by catalog_ingest.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# The system's interpreter when there is one: version-manager shims cost seconds per start.
py=$(command -v /usr/bin/python3 || command -v python3)
photos=$work/photos
mkdir -p "$photos/DCIM" "$photos/a_b" "$photos/axb" "$photos/Team"
for i in 1 2 3; do vips black "$photos/DCIM/IMG_$i.jpg" $((100 + i)) 80 --bands 3; done
vips black "$photos/a_b/IMG_4.jpg" 120 90 --bands 3
vips black "$photos/axb/IMG_5.jpg" 121 90 --bands 3
vips black "$photos/Team/IMG_6.jpg" 122 90 --bands 3
vips black "$photos/IMG_7.jpg" 123 90 --bands 3

"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

curl -s -N -H "x-harness-token: $token" "$url/events" >"$work/events" &
pids+=($!)
sleep 0.3

source "$(dirname "$0")/../../support/harness_calls.sh"

ok catalog_ingest "{\"root\": \"$photos\"}" >/dev/null
rel=${photos#/}  # the folder relative to the volume "/"

page=$(ok catalog_list '{"filter": {"limit": 50, "offset": 0}}')
check "$page" 'len(r) == 7 and list(r[0].keys()) == ["asset_id","filename","capture_at","rating","width","height","thumb_path","preview_path","online","volumes","people","keywords"]'
check "$page" 'all(x["online"] and x["volumes"] == ["Internal Disk"] and x["thumb_path"] and x["preview_path"] for x in r)'
check "$(ok catalog_list '{"filter": {"text": "img_%", "limit": 50, "offset": 0}}')" 'len(r) == 7'
check "$(ok catalog_list "{\"filter\": {\"folder_volume_id\": 1, \"folder\": \"$rel/a_b\", \"limit\": 50, \"offset\": 0}}")" '[x["filename"] for x in r] == ["IMG_4.jpg"]'
check "$(ok catalog_list "{\"filter\": {\"folder_volume_id\": 1, \"folder\": \"$rel/team\", \"limit\": 50, \"offset\": 0}}")" 'r == []'
refused catalog_list '{"filter": {"offset": 0}}' 'invalid args `filter` for command `catalog_list`: missing field `limit`'

first=$("$py" -c 'import json,sys; print(json.loads(sys.argv[1])[0]["asset_id"])' "$page")
detail=$(ok catalog_asset_detail "{\"assetId\": $first}")
check "$detail" 'list(r.keys()) == ["asset","instances","preview_path"] and r["instances"][0]["volume_online"] and r["instances"][0]["absolute_path"].startswith(w)'
refused catalog_asset_detail '{"assetId": 999999}' 'asset 999999: Query returned no rows'

check "$(ok catalog_stats '{}')" 'r["asset_count"] == 7 and r["instance_count"] == 7 and r["volume_count"] == 1 and r["derivative_bytes"] > 0'
check "$(ok catalog_folders '{}')" 'r == [{"volume_id": 1, "folder": w.split("/")[1], "asset_count": 7, "bytes": r[0]["bytes"]}]'
check "$(ok catalog_subfolders "{\"volumeId\": 1, \"parent\": \"$rel\"}")" '[(x["name"], x["asset_count"], x["has_children"]) for x in r] == [("a_b",1,False),("axb",1,False),("DCIM",3,False),("Team",1,False)]'

check "$(ok catalog_preview_stats '{}')" 'r == {"total": 7, "matching": 7, "preview_dim": 2048, "preview_quality": 80}'
check "$(ok catalog_regenerate_previews '{"force": false}')" 'r["total"] == 7 and r["skipped_current"] == 7 and r["regenerated"] == 0'
check "$(ok catalog_regenerate_previews '{"force": true}')" 'r["regenerated"] == 7 and r["errors"] == 0 and r["cancelled"] is False'
refused catalog_regenerate_previews '{}' 'invalid args `force` for command `catalog_regenerate_previews`: command catalog_regenerate_previews missing required key force'

all_ids=$("$py" -c 'import json,sys; print(json.dumps([x["asset_id"] for x in json.loads(sys.argv[1])]))' "$page")
check "$(ok catalog_export_assets "{\"assetIds\": $all_ids, \"destDir\": \"$work/out-orig\", \"kind\": \"original\"}")" 'r == {"files_exported": 7, "assets_skipped": 0, "errors": []}'
check "$(ok catalog_export_assets "{\"assetIds\": $all_ids, \"destDir\": \"$work/out-prev\", \"kind\": \"preview\"}")" 'r == {"files_exported": 7, "assets_skipped": 0, "errors": []}'
ls "$work/out-prev/IMG_1_preview.jpg" "$work/out-orig/IMG_7.jpg" >/dev/null
# The same export again: every name clashes and gets a counter.
ok catalog_export_assets "{\"assetIds\": [$first, $first], \"destDir\": \"$work/out-orig\", \"kind\": \"original\"}" >/dev/null
[ "$(ls "$work/out-orig" | wc -l)" = 9 ] || { echo "clash copies: $(ls "$work/out-orig")"; exit 1; }
refused catalog_export_assets "{\"assetIds\": [], \"destDir\": \"$work/x\", \"kind\": \"raw\"}" 'unknown export kind: raw'
refused catalog_export_assets "{\"assetIds\": [], \"destDir\": \"$photos/IMG_7.jpg\", \"kind\": \"original\"}" "creating $photos/IMG_7.jpg"

check "$(ok catalog_export_file "{\"srcPath\": \"$photos/IMG_7.jpg\", \"destPath\": \"$work/single/copy.jpg\", \"assetId\": null}")" 'r is None'
cmp "$photos/IMG_7.jpg" "$work/single/copy.jpg"
refused catalog_export_file "{\"srcPath\": \"$photos/nope.jpg\", \"destPath\": \"$work/single/x.jpg\"}" "source not found: $photos/nope.jpg"

check "$(ok catalog_estimate_previews "{\"root\": \"$photos\"}")" 'r["files_seen"] == 7 and r["groups"] == 7 and r["sampled"] == 7 and r["est_total_bytes"] == 7 * (r["avg_preview_bytes"] + r["avg_thumb_bytes"])'
refused catalog_estimate_previews "{\"root\": \"$photos/IMG_7.jpg\"}" "not a folder: $photos/IMG_7.jpg"

check "$(ok catalog_remove_folder "{\"volumeId\": 1, \"folder\": \"$rel/a_b\"}")" 'r == {"folder": w[1:] + "/photos/a_b", "assets_removed": 1, "derivative_files_removed": 2}'
check "$(ok catalog_subfolders "{\"volumeId\": 1, \"parent\": \"$rel\"}")" '[x["name"] for x in r] == ["axb","DCIM","Team"]'
img7=$("$py" -c 'import json,sys; print([x["asset_id"] for x in json.loads(sys.argv[1]) if x["filename"] == "IMG_7.jpg"][0])' "$page")
check "$(ok catalog_remove_assets "{\"assetIds\": [$img7]}")" 'r == {"assets_removed": 1, "derivative_files_removed": 2}'
refused catalog_forget_volume '{"volumeId": 12345}' 'volume 12345: Query returned no rows'
check "$(ok catalog_forget_volume '{"volumeId": 1}')" 'r == {"volume_label": "Internal Disk", "assets_removed": 5, "derivative_files_removed": 10}'
check "$(ok catalog_stats '{}')" 'r == {"asset_count": 0, "instance_count": 0, "volume_count": 0, "derivative_bytes": 0}'
[ -z "$(find "$work/data/catalog-derivatives" -type f)" ] || { echo "derivative files left: $(find "$work/data/catalog-derivatives" -type f)"; exit 1; }

sleep 0.3
grep -q 'data: {"phase":"regenerate","done":7,"total":7,"current":""}' "$work/events" || { echo "no regenerate event"; cat "$work/events"; exit 1; }
echo "catalogue commands harness check passed"
