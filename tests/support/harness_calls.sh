# Calls into a running quillmar_harness, for the harness check scripts. Source it after setting
# work (the scratch folder), url and token (from the harness's first line) and py (a python3).

# call NAME JSON: the answer's body in $work/body, the status code printed.
call() { curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "$2" "$url/invoke/$1"; }
# ok NAME JSON: the call must answer 200; its body is printed.
ok() {
  local code
  code=$(call "$1" "$2")
  [ "$code" = 200 ] || { echo "$1 $2: $code $(cat "$work/body")" >&2; exit 1; }
  cat "$work/body"
}
# refused NAME JSON TEXT: the call must fail with exactly TEXT.
refused() {
  local code
  code=$(call "$1" "$2")
  [ "$code" != 200 ] || { echo "$1 $2 should fail: $(cat "$work/body")" >&2; exit 1; }
  "$py" -c 'import json,sys; got=json.load(open(sys.argv[1]))["error"]; assert got == sys.argv[2], (got, sys.argv[2])' "$work/body" "$3"
}
# check JSON PYTHON-EXPRESSION: the answer `r` must satisfy the expression (`w` is the scratch folder).
check() { "$py" -c 'import json,sys; r=json.loads(sys.argv[1]); w=sys.argv[3]; assert eval(sys.argv[2]), (sys.argv[2], r)' "$1" "$2" "$work"; }
# start_harness HARNESS: starts it on scratch data and cache folders below $work and sets url and
# token from its first line; the caller's EXIT trap stops what `pids` holds.
start_harness() {
  "$1" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
  local line
  line=$(head -n1 "$work/out")
  [[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
  url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
}
