#!/usr/bin/env bash
# FTP destinations through the test harness: create with the defaults, byte-order listing, the
# update defaulting and a delete that keeps the send log.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)

"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

source "$(dirname "$0")/../support/harness_calls.sh"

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
echo "ftp harness check passed"
