#!/usr/bin/env bash
# End-to-end check through the test harness: catalog_ingest on a generated folder answers the
# result record and sends its progress events; catalog_volumes answers the volume online.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

mkdir -p "$work/photos/DCIM"
for i in $(seq 1 12); do
  vips black "$work/photos/DCIM/IMG_$i.jpg" $((100 + i)) 80 --bands 3
done
printf 'x' >"$work/photos/DCIM/broken.jpg"

"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

curl -s -N -H "x-harness-token: $token" "$url/events" >"$work/events" &
pids+=($!)
sleep 0.3

call() { curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "$2" "$url/invoke/$1"; }

code=$(call catalog_ingest "{\"root\": \"$work/photos\"}")
[ "$code" = 200 ] || { echo "catalog_ingest: $code $(cat "$work/body")"; exit 1; }
body=$(cat "$work/body")
python3 - "$body" "$work" <<'PY'
import json, sys
r = json.loads(sys.argv[1]); work = sys.argv[2]
keys = ["root", "volume_label", "files_seen", "groups", "new_assets", "existing_assets",
        "instances_written", "skipped_unchanged", "cancelled", "orphans_removed",
        "derivative_errors", "hash_errors"]
assert list(r.keys()) == keys, list(r.keys())
assert r["root"] == work + "/photos", r
assert (r["files_seen"], r["groups"], r["new_assets"], r["instances_written"]) == (13, 13, 13, 13), r
assert r["volume_label"] == "Internal Disk" and r["cancelled"] is False, r
assert len(r["derivative_errors"]) == 1 and "broken.jpg: decode " in r["derivative_errors"][0], r
assert r["hash_errors"] == [], r
PY

code=$(call catalog_ingest "{\"root\": \"$work/photos\"}")
[ "$code" = 200 ] || { echo "second catalog_ingest: $code $(cat "$work/body")"; exit 1; }
grep -q '"skipped_unchanged":12' "$work/body" || { echo "second run did not skip: $(cat "$work/body")"; exit 1; }

code=$(call catalog_ingest '{}')
[ "$code" != 200 ] && grep -q 'invalid args `root` for command `catalog_ingest`' "$work/body" || { echo "missing root: $code $(cat "$work/body")"; exit 1; }

code=$(call catalog_volumes '{}')
[ "$code" = 200 ] || { echo "catalog_volumes: $code $(cat "$work/body")"; exit 1; }
grep -q '"volume_uuid":"path:/","label":"Internal Disk","mount_path":"/"' "$work/body" && grep -q '"is_online":true' "$work/body" || { echo "catalog_volumes: $(cat "$work/body")"; exit 1; }

sleep 0.3
grep -q '^event: catalog-ingest-progress' "$work/events" || { echo "no progress events"; cat "$work/events"; exit 1; }
grep -q "data: {\"phase\":\"scan\",\"done\":0,\"total\":0,\"current\":\"$work/photos\"}" "$work/events" || { echo "no scan event"; cat "$work/events"; exit 1; }
grep -q 'data: {"phase":"ingest","done":10,"total":13,' "$work/events" || { echo "no ingest event"; cat "$work/events"; exit 1; }
grep -q 'data: {"phase":"done","done":13,"total":13,"current":""}' "$work/events" || { echo "no done event"; cat "$work/events"; exit 1; }
ls "$work/data/catalog-derivatives"/*/*-t.jpg >/dev/null
echo "catalogue harness check passed"
