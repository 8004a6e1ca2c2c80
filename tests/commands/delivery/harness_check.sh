#!/usr/bin/env bash
# FTP destinations through the test harness: create with the defaults, byte-order listing, the
# update defaulting and a delete; passwords and connection tests against real FTPS servers
# (pyftpdlib) on 127.0.0.1 whose certificates the harness trusts through SSL_CERT_FILE.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)

src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/root"
cert() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$1" \
  -addext "subjectAltName=$2" -keyout "$work/$1.key" -out "$work/$1.crt" 2>/dev/null; }
cert 127.0.0.1 IP:127.0.0.1
cert other.example DNS:other.example
cat "$work/127.0.0.1.crt" "$work/other.example.crt" >"$work/trusted.pem"
# Started in this shell, not in a command substitution, so the exit trap knows the pids.
serve() {
  "$py" "$src/../../ftp/pyftpd_server.py" "$work/root" alice "s3cret pw" "$work/$1.crt" "$work/$1.key" >"$work/$1.port" 2>/dev/null &
  pids+=($!)
}
port_of() {
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.05; done
  cut -d' ' -f2 "$work/$1.port"
}
serve 127.0.0.1
serve other.example
good_port=$(port_of 127.0.0.1)
other_port=$(port_of other.example)

SSL_CERT_FILE="$work/trusted.pem" "$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
harness_pid=$!
pids+=($harness_pid)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

source "$(dirname "$0")/../../support/harness_calls.sh"

b=$(ok ftp_destinations_create '{"input": {"name": "b", "host": "h", "sort_index": 1}}')
check "$b" 'isinstance(r, int)'
zeta=$(ok ftp_destinations_create '{"input": {"name": " Zeta ", "host": "\u3000ftp.zeta\t", "username": "\u00a0u"}}')
alpha=$(ok ftp_destinations_create '{"input": {"name": "alpha", "host": "h"}}')

check "$(ok ftp_destinations_get "{\"id\": $zeta}")" \
  'r["name"] == "Zeta" and r["host"] == "ftp.zeta" and r["username"] == "u" and r["port"] == 21 and r["remote_path"] == "/" and r["jpeg_quality"] == 85 and r["embed_metadata"] is True and r["secure"] is False and r["password_present"] is False and r["last_tested_at"] is None and r["watermark_position"] == "bottom-right" and r["watermark_opacity"] == 80 and r["watermark_scale_pct"] == 20'
check "$(ok ftp_destinations_list '{}')" '[d["name"] for d in r] == ["Zeta", "alpha", "b"]'
check "$(ok ftp_destinations_get '{"id": 999}')" 'r is None'

refused ftp_destinations_update "{\"input\": {\"id\": $alpha, \"name\": \"alpha\", \"host\": \"h\"}}" \
  'invalid args `input` for command `ftp_destinations_update`: missing field `port`'
upd="{\"input\": {\"id\": $alpha, \"name\": \"alpha\", \"host\": \"h2\", \"port\": 990, \"username\": \"x\", \"remote_path\": \"/in\", \"max_long_edge\": 1000, \"jpeg_quality\": 70, \"embed_metadata\": false, \"sort_index\": 0}}"
check "$(ok ftp_destinations_update "$upd")" 'r is None'
check "$(ok ftp_destinations_get "{\"id\": $alpha}")" 'r["host"] == "h2" and r["port"] == 990 and r["secure"] is False and r["watermark_image_path"] is None and r["embed_metadata"] is False'

check "$(ok ftp_destinations_delete "{\"id\": $b}")" 'r is None'
check "$(ok ftp_destinations_list '{}')" '[d["name"] for d in r] == ["Zeta", "alpha"]'
# Passwords and connection tests.
ftps=$(ok ftp_destinations_create "{\"input\": {\"name\": \"club\", \"host\": \"127.0.0.1\", \"port\": $good_port, \"username\": \"alice\", \"secure\": true}}")
refused ftp_destinations_test "{\"id\": $ftps}" 'password not configured — set it first'
refused ftp_destinations_set_password "{\"id\": $ftps, \"password\": \"\"}" 'password is empty'
check "$(ok ftp_destinations_set_password "{\"id\": $ftps, \"password\": \"s3cret pw\"}")" 'r is None'
check "$(ok ftp_destinations_get "{\"id\": $ftps}")" 'r["password_present"] is True'
check "$(ok ftp_destinations_test "{\"id\": $ftps}")" 'r == {"ok": True, "error": None}'
check "$(ok ftp_destinations_get "{\"id\": $ftps}")" 'r["last_test_ok"] is True and r["last_tested_at"] and r["last_test_error"] is None'

ok ftp_destinations_set_password "{\"id\": $ftps, \"password\": \"wrong\"}" >/dev/null
check "$(ok ftp_destinations_test "{\"id\": $ftps}")" 'r["ok"] is False and r["error"].startswith("FTP login failed (check user / password): Invalid response: 530")'
check "$(ok ftp_destinations_get "{\"id\": $ftps}")" 'r["last_test_ok"] is False and r["last_test_error"].startswith("FTP login failed")'

other=$(ok ftp_destinations_create "{\"input\": {\"name\": \"other\", \"host\": \"127.0.0.1\", \"port\": $other_port, \"username\": \"alice\", \"secure\": true}}")
ok ftp_destinations_set_password "{\"id\": $other, \"password\": \"s3cret pw\"}" >/dev/null
check "$(ok ftp_destinations_test "{\"id\": $other}")" 'r["ok"] is False and r["error"].startswith("FTPS/TLS handshake failed: Secure error: ") and "certificate verify failed" in r["error"]'

blank=$(ok ftp_destinations_create '{"input": {"name": "blank", "host": "   "}}')
ok ftp_destinations_set_password "{\"id\": $blank, \"password\": \"pw\"}" >/dev/null
check "$(ok ftp_destinations_test "{\"id\": $blank}")" 'r == {"ok": False, "error": "host is empty"}'
check "$(ok ftp_destinations_get "{\"id\": $blank}")" 'r["host"] == "" and r["last_test_error"] == "host is empty"'
refused ftp_destinations_test '{"id": 9999}' 'destination 9999 not found'
check "$(ok ftp_destinations_clear_password "{\"id\": $ftps}")" 'r is None'
check "$(ok ftp_destinations_get "{\"id\": $ftps}")" 'r["password_present"] is False'
# A send to the FTPS server: long edge limited, orientation kept, the raw file byte for byte
# with its stem sidecar, a missing file failing alone, and the row matching the answer.
mkdir -p "$work/photos"
vips black "$work/photos/wide.jpg[Q=90]" 3001 2000 --bands 3
exiftool -q -overwrite_original -Orientation#=6 -- "$work/photos/wide.jpg"
printf 'raw\0bytes' >"$work/photos/IMG_1.CR2"
printf '<x/>' >"$work/photos/IMG_1.xmp"
printf 'no' >"$work/photos/IMG_1.CR2.xmp"
ok ftp_destinations_set_password "{\"id\": $ftps, \"password\": \"s3cret pw\"}" >/dev/null
ok ftp_destinations_update "{\"input\": {\"id\": $ftps, \"name\": \"club\", \"host\": \"127.0.0.1\", \"port\": $good_port, \"username\": \"alice\", \"remote_path\": \"/drop\", \"max_long_edge\": 1000, \"jpeg_quality\": 80, \"embed_metadata\": true, \"secure\": true, \"sort_index\": 0}}" >/dev/null
files="[\"$work/photos/wide.jpg\", \"$work/photos/gone.jpg\", \"$work/photos/IMG_1.CR2\"]"
sent=$(ok ftp_send "{\"destinationId\": $ftps, \"filePaths\": $files}")
check "$sent" 'r["status"] == "partial" and r["success_count"] == 2 and r["failure_count"] == 1 and [o["ok"] for o in r["outcomes"]] == [True, False, True] and r["outcomes"][1]["error"].startswith("transforming " + w + "/photos/gone.jpg: opening ")'
[ "$(vipsheader -f width "$work/root/drop/wide.jpg")x$(vipsheader -f height "$work/root/drop/wide.jpg")" = 999x666 ] || { echo "wide.jpg size"; exit 1; }
[ "$(exiftool -n -s3 -Orientation -- "$work/root/drop/wide.jpg")" = 6 ] || { echo "orientation lost"; exit 1; }
cmp "$work/photos/IMG_1.CR2" "$work/root/drop/IMG_1.CR2" && cmp "$work/photos/IMG_1.xmp" "$work/root/drop/IMG_1.xmp"
[ ! -e "$work/root/drop/IMG_1.CR2.xmp" ] || { echo "the name sidecar was sent"; exit 1; }
row=$("$py" - "$work/data/harrowick-local.db" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
r = db.execute("SELECT id, status, file_count, success_count, failure_count, total_bytes, error, outcomes_json, finished_at IS NOT NULL FROM ftp_sends").fetchall()[-1]
print(json.dumps(r))
PY
)
"$py" -c 'import json,sys; row=json.loads(sys.argv[1]); r=json.loads(sys.argv[2]); assert row == [r["send_id"], r["status"], 3, r["success_count"], r["failure_count"], r["total_bytes"], None, json.dumps(r["outcomes"], separators=(",", ":"), ensure_ascii=False), 1], (row, r)' "$row" "$sent"
refused ftp_send "{\"destinationId\": $ftps, \"filePaths\": []}" 'no files selected'

# A send cut off by a killed program: its row reads 'running' until the next start marks it
# failed. The server accepts and never greets, so the send is still waiting when the kill comes.
"$py" -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True: held.append(s.accept()[0])
' >"$work/silent.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/silent.port" ] && break; sleep 0.05; done
silent=$(ok ftp_destinations_create "{\"input\": {\"name\": \"silent\", \"host\": \"127.0.0.1\", \"port\": $(cat "$work/silent.port"), \"username\": \"u\"}}")
ok ftp_destinations_set_password "{\"id\": $silent, \"password\": \"pw\"}" >/dev/null
call ftp_send "{\"destinationId\": $silent, \"filePaths\": [\"$work/photos/IMG_1.CR2\"]}" >/dev/null 2>&1 &
for _ in $(seq 100); do
  [ "$(ok ftp_sends_list '{"limit": 1}' | "$py" -c 'import json,sys; print(json.load(sys.stdin)[0]["status"])')" = running ] && break
  sleep 0.05
done
cut_off=$(ok ftp_sends_list '{"limit": 1}' | "$py" -c 'import json,sys; r=json.load(sys.stdin)[0]; assert r["status"] == "running", r; print(r["id"])')
kill -9 "$harness_pid"
wait "$harness_pid" 2>/dev/null || true
start_harness "$harness"
check "$(ok ftp_sends_get "{\"id\": $cut_off}")" 'r["status"] == "failed" and r["error"] == "interrupted" and r["failure_count"] == 1 and r["finished_at"]'
check "$(ok ftp_sends_get "{\"id\": $(echo "$sent" | "$py" -c 'import json,sys; print(json.load(sys.stdin)["send_id"])')}")" 'r["status"] == "partial" and r["error"] is None'
echo "ftp harness check passed"
