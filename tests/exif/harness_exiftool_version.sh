#!/usr/bin/env bash
# processing_exiftool_version through the test harness: the real ExifTool's version, and the
# not-found text when none is on PATH.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# start PATH-VALUE: runs the harness with that PATH; sets $url and $token.
start() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -f "$work/out"
  PATH="$1" "$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
  line=$(head -n1 "$work/out")
  [[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
  url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
}
call() { curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d '{}' "$url/invoke/processing_exiftool_version"; }

start "$PATH"
code=$(call)
want=$(exiftool -ver)
[ "$code" = 200 ] || { echo "version failed: $code $(cat "$work/body")"; exit 1; }
[ "$(cat "$work/body")" = "\"$want\"" ] || { echo "got $(cat "$work/body"), want $want"; exit 1; }

mkdir -p "$work/empty"
start "$work/empty"
code=$(call)
[ "$code" != 200 ] || { echo "should fail without exiftool: $(cat "$work/body")"; exit 1; }
grep -q 'exiftool binary not found' "$work/body" || { echo "got $(cat "$work/body")"; exit 1; }
echo "exiftool version harness check passed"
