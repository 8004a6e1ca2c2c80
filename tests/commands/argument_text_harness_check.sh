#!/usr/bin/env bash
# Over loopback HTTP, as the page's calls come: arguments holding text the answer writer would
# refuse (an overlong form, a surrogate, a lead byte past U+10FFFF, an escaped lone surrogate)
# are refused with the reader's text and store or make nothing; rows that hold such text
# already (written into the database file behind the program's back) are listed with U+FFFD,
# before and after a restart.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../support/harness_calls.sh"
mkdir -p "$work/parent"
start_harness "$harness"

refused settings_set $'{"key":"k","value":"\xC0\xAF"}' \
  "bad arguments: invalid unicode code point at line 1 column 21"
refused settings_set $'{"key":"k\xED\xA0\x80","value":"v"}' \
  "bad arguments: invalid unicode code point at line 1 column 10"
refused settings_set '{"key":"k","value":"\ud800"}' \
  "bad arguments: unexpected end of hex escape at line 1 column 26"
refused organizations_create $'{"payload":{"name":"\xF5\x80\x80\x80"}}' \
  "bad arguments: invalid unicode code point at line 1 column 21"
refused folder_create "{\"parentPath\":\"$work/parent\",\"name\":\"a"$'\xC0\xAF'"b\"}" \
  "bad arguments: invalid unicode code point at line 1 column $((34 + ${#work}))"
[ -z "$(ls -A "$work/parent")" ] || { echo "folder_create made: $(ls "$work/parent")" >&2; exit 1; }
check "$(ok settings_list '{}')" 'not [s for s in r if s["key"].startswith("k")]'
check "$(ok organizations_list '{}')" 'r == []'

# Rows with broken text already stored: listed, and listed again after a restart.
"$py" - "$work/data/harrowick-local.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
db.execute("INSERT INTO settings (key, value) VALUES (CAST(x'6bff' AS TEXT), CAST(x'c0af' AS TEXT))")
db.execute("INSERT INTO organizations (name) VALUES (CAST(x'4c616b65eda080' AS TEXT))")
db.commit()
PY
for run in first restarted; do
  check "$(ok settings_list '{}')" '{"key": "k\ufffd", "value": "\ufffd\ufffd"} in r'
  check "$(ok organizations_list '{}')" '[o["name"] for o in r] == ["Lake\ufffd\ufffd\ufffd"]'
  if [ "$run" = first ]; then
    kill "${pids[0]}" && wait "${pids[0]}" 2>/dev/null || true
    rm -f "$work/out"
    start_harness "$harness"
  fi
done
echo "argument text: ok"
