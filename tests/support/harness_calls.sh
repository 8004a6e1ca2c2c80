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
