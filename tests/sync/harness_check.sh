#!/usr/bin/env bash
# The catalog sync commands through the harness, and a curl "phone" that pairs with the QR
# payload's token and pages the whole catalogue over loopback. The harness may move the server
# to a loopback port of the system's choice; the server's "listening on" line names it.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
QUILLMAR_LOG=info "$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} htoken=${BASH_REMATCH[2]}

call() { curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $htoken" -d '{}' "$url/invoke/$1"; }
json() { python3 -c "import json,sys; print(json.load(open('$work/body'))$1)"; }
expect() { [ "$2" = "$3" ] || { echo "$1: expected [$3], got [$2]"; cat "$work/body" 2>/dev/null; echo; exit 1; }; }

code=$(call catalog_sync_status)
expect "status code" "$code" 200
expect "status keys" "$(json '.keys()' )" "dict_keys(['running', 'port', 'host_ip', 'device_name'])"
expect "stopped" "$(json "['running']")" False
expect "port" "$(json "['port']")" 48152

# A catalogue of 1200 assets, written straight into the harness's database.
python3 - "$work/data/harrowick-local.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.execute("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('u1', 'Card', NULL)")
db.executemany("INSERT INTO cat_assets (content_hash, updated_at) VALUES (?, ?)",
               [("%064x" % i, "2024-03-%02d 12:00:00" % (1 + i % 9)) for i in range(1, 1201)])
db.execute("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) "
           "SELECT id, 1, 'DCIM/IMG_' || id || '.JPG', 'IMG_' || id || '.JPG' FROM cat_assets")
db.commit()
PY

code=$(call catalog_sync_qr)
expect "qr code" "$code" 200
payload=$(json "['payload']")
token=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['token'])" "$payload")
expect "payload port" "$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['port'])" "$payload")" 48152
[[ "$token" =~ ^[0-9a-f]{64}$ ]] || { echo "bad token in payload: $payload"; exit 1; }
[[ "$(json "['svg']")" == '<?xml version="1.0" standalone="yes"?><svg '* ]] || { echo "not an SVG"; exit 1; }

code=$(call catalog_sync_start)
if [ "$code" != 200 ]; then echo "catalog_sync_start: $code $(cat "$work/body") (is port 48152 taken?)"; exit 1; fi
expect "running" "$(json "['running']")" True
# The port of the run that logged its listening line as the `$1`-th one.
listening_port() {
  local p
  for _ in $(seq 100); do
    p=$(sed -nE 's/.*catalog sync server listening on :([0-9]+) \(8 workers\).*/\1/p' "$work/err" | sed -n "$1p")
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.05
  done
  echo "no listening line $1" >&2; cat "$work/err" >&2; exit 1
}
port=$(listening_port 1)

phone() { curl -s --max-time 20 -H "x-catalog-token: $1" "http://127.0.0.1:$port$2"; }
# Page through the whole catalogue by the cursor.
since="" total=0 pages=0
while :; do
  phone "$token" "/manifest?limit=250$since" >"$work/page"
  read -r n more next <<<"$(python3 -c "
import json, urllib.parse
p = json.load(open('$work/page'))
nxt = '&since_ts=' + urllib.parse.quote_plus(p['next_ts']) + '&since_id=' + str(p['next_id']) if p['assets'] else ''
print(len(p['assets']), p['has_more'], nxt or '-')")"
  total=$((total + n)) pages=$((pages + 1))
  [ "$more" = True ] || break
  since=$next
done
expect "assets paged" "$total" 1200
expect "pages" "$pages" 5
expect "ids" "$(phone "$token" /ids | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" 1200
expect "ping count" "$(phone "$token" /ping | python3 -c 'import json,sys; print(json.load(sys.stdin)["asset_count"])')" 1200
expect "no thumb" "$(phone "$token" /thumb/1)" '{"error":"not found"}'
expect "no token" "$(curl -s "http://127.0.0.1:$port/ping")" '{"error":"bad token"}'
python3 -c "import sqlite3; print(sqlite3.connect('$work/data/harrowick-local.db').execute(\"SELECT value FROM settings WHERE key='catalog_sync_enabled'\").fetchone()[0])" >"$work/setting"
expect "setting on" "$(cat "$work/setting")" true

code=$(call catalog_sync_regenerate)
expect "regenerate" "$code" 200
new_token=$(python3 -c "import json,sys; print(json.loads(json.load(open('$work/body'))['payload'])['token'])")
[ "$new_token" != "$token" ] || { echo "token unchanged"; exit 1; }
port=$(listening_port 2)  # the restarted run
expect "old token refused" "$(phone "$token" /ping)" '{"error":"bad token"}'
expect "new token" "$(phone "$new_token" /ids | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" 1200

code=$(call catalog_sync_stop)
expect "stop" "$code" 200
expect "stopped" "$(json "['running']")" False
echo "catalog sync harness check passed"
