#!/usr/bin/env bash
# The subject CSV round trip through the test harness: export, a spreadsheet-style edit with
# Python's csv module, preview and apply; an unedited export re-imports with no change, and
# the apply refuses a file that the preview flags.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"
id_of() { "$py" -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$1"; }

org=$(id_of "$(ok organizations_create '{"payload": {"name": "North"}}')")
red=$(id_of "$(ok categories_create "{\"payload\": {\"organization_id\": $org, \"name\": \"Red\"}}")")
ok subjects_create "{\"payload\": {\"external_id\": \"-17\", \"display_name\": \"=Ann\", \"organization_id\": $org, \"is_staff\": false, \"category_id\": $red, \"jersey_number\": \"9\"}}" >/dev/null
ok subjects_create "{\"payload\": {\"external_id\": \"P-2\", \"display_name\": \"O'Neil, \\\"Jr\\\"\", \"organization_id\": $org, \"is_staff\": true, \"category_id\": $red, \"grade_or_year\": \"two\\nlines\"}}" >/dev/null
ok subjects_create "{\"payload\": {\"external_id\": \"P-3\", \"display_name\": \"Cy\", \"organization_id\": $org, \"is_staff\": false}}" >/dev/null

check "$(ok subjects_export_csv "{\"path\": \"$work/s.csv\", \"filter\": {\"organizationId\": $org}}")" "r == {'path': w + '/s.csv', 'row_count': 4}"
# Python's csv module reads the export as we wrote it, guards included.
"$py" - "$work/s.csv" <<'PY'
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
assert rows[0] == ['record_id', 'person_id', 'display_name', 'grade_or_year', 'team_or_group', 'jersey_number', 'is_staff'], rows[0]
body = [r[1:] for r in rows[1:]]
assert body == [["'-17", "'=Ann", '', '', '9', 'false'], ['P-3', 'Cy', '', '', '', 'false'],
                ['P-2', 'O\'Neil, "Jr"', 'two\nlines', '', '', 'true']], body
PY

check "$(ok subjects_import_csv_preview "{\"path\": \"$work/s.csv\"}")" "r['summary'] == {'total_rows': 3, 'changes': 0, 'unchanged': 3, 'errors': 0}"
check "$(ok subjects_import_csv_apply "{\"path\": \"$work/s.csv\"}")" "r == {'updated_count': 0}"

# Edit as a spreadsheet would: rename Cy, save with CRLF line ends and a byte-order mark.
"$py" - "$work/s.csv" "$work/edited.csv" <<'PY'
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
for r in rows:
    if r[2] == 'Cy': r[2] = 'Cyrus'
with open(sys.argv[2], 'w', newline='', encoding='utf-8-sig') as f:
    csv.writer(f, lineterminator='\r\n').writerows(rows)
PY
check "$(ok subjects_import_csv_preview "{\"path\": \"$work/edited.csv\"}")" "r['summary'] == {'total_rows': 3, 'changes': 1, 'unchanged': 2, 'errors': 0} and r['valid_rows'][0]['changes'] == [{'field': 'display_name', 'from': 'Cy', 'to': 'Cyrus'}]"
check "$(ok subjects_import_csv_apply "{\"path\": \"$work/edited.csv\"}")" "r == {'updated_count': 1}"
check "$(ok subjects_list_by_org "{\"organizationId\": $org}")" "sorted(s['display_name'] for s in r) == ['=Ann', 'Cyrus', 'O\\'Neil, \"Jr\"'] and [s['external_id'] for s in r if s['jersey_number'] == '9'] == ['-17']"

# A blank display name: the preview flags it and the apply refuses the same file.
sed 's/,Cyrus,/, ,/' "$work/edited.csv" > "$work/blank.csv"
check "$(ok subjects_import_csv_preview "{\"path\": \"$work/blank.csv\"}")" "[e['kind'] for e in r['errors']] == ['missing_required'] and r['valid_rows'] == []"
refused subjects_import_csv_apply "{\"path\": \"$work/blank.csv\"}" "row 3 has a blank display_name; fix and re-preview before applying."
refused subjects_import_csv_preview '{"path": " "}' "import path is empty"
refused subjects_export_csv "{\"path\": \"$work/none/x.csv\", \"filter\": {\"organizationId\": $org}}" "write CSV: No such file or directory (os error 2)"
echo "subject csv harness check passed"
