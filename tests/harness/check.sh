#!/usr/bin/env bash
# Scripted check of the harness: it starts on fresh folders, answers a command, refuses an
# unknown name with the dispatcher's text and a request without the token.
set -euo pipefail
harness=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

call() { curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "$2" "$url/invoke/$1"; }

code=$(call settings_list '{}')
[ "$code" = 200 ] || { echo "settings_list: $code $(cat "$work/body")"; exit 1; }
grep -q '"key"' "$work/body" || { echo "settings_list gave no rows: $(cat "$work/body")"; exit 1; }

code=$(call nope_command '{}')
[ "$code" = 404 ] && [ "$(cat "$work/body")" = '{"error":"Command nope_command not found"}' ] || { echo "unknown name: $code $(cat "$work/body")"; exit 1; }

code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$url/invoke/settings_list")
[ "$code" = 401 ] || { echo "no token: $code"; exit 1; }
echo "harness check passed"
