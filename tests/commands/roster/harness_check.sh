#!/usr/bin/env bash
# The roster and code-set commands through the test harness, on rosters and a template
# written straight into its database.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}

# expect NAME JSON ANSWER: the call must answer 200 with exactly ANSWER.
expect() {
  local code body
  code=$(curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "$2" "$url/invoke/$1")
  body=$(cat "$work/body")
  [ "$code" = 200 ] && [ "$body" = "$3" ] || { echo "$1 $2: $code $body (wanted $3)"; exit 1; }
}
# refused NAME JSON ERROR: the call must fail with exactly ERROR.
refused() {
  local code body
  code=$(curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "$2" "$url/invoke/$1")
  body=$(cat "$work/body")
  [ "$code" != 200 ] && [ "$body" = "$3" ] || { echo "$1 $2: $code $body (wanted the error $3)"; exit 1; }
}
sql() {
  /usr/bin/python3 - "$work/data/harrowick-local.db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
for row in db.execute(sys.argv[2]):
    print("|".join("NULL" if v is None else str(v) for v in row))
db.commit()
PY
}

sql "INSERT INTO roster_templates (name) VALUES ('T')"
sql "INSERT INTO rosters (name, template_id, source_kind) VALUES ('Fetched', 1, 'ostvik'), ('Imported', 1, 'tsv')"

upd='{"input":{"id":1,"name":"Varsity","teams_json":"[]","source_kind":"ostvik","auto_update":true,"column_count":9,"columns_config_json":"{}","shortcode_structure":"prefix","shortcode_codes_json":"[]","coach_code":"hc","staff_code":"ac","mlb_coach_position_based":true,"mlb_coach_number_based":false}}'
expect rosters_update "$upd" null
refused rosters_update "${upd/\"auto_update\":true/\"auto_update\":1}" \
  '{"error":"invalid args `input` for command `rosters_update`: invalid type: integer `1`, expected a boolean"}'
expect rosters_detach_from_ostvik '{"id":1}' null
expect rosters_detach_from_ostvik '{"id":2}' null
expect rosters_mark_imported '{"id":2}' null
[ "$(sql "SELECT name, source_kind, auto_update, column_count, last_fetched_at IS NOT NULL FROM rosters ORDER BY id")" = $'Varsity|detached_ostvik|0|9|0\nImported|tsv|0|2|1' ] || { echo "rosters after update: $(sql 'SELECT * FROM rosters')"; exit 1; }
expect rosters_mark_fetched '{"id":1}' null
[ "$(sql "SELECT source_kind FROM rosters WHERE id = 1")" = ostvik ] || { echo "mark fetched"; exit 1; }

rows='[{"shortcode":"A1","full_name":"Ann","team":"Red","prefix":"","suffix":"","sort_index":0},["a1",null,null,"Bob",null,null,null,null,null,"","",null,1]]'
expect roster_rows_replace "{\"rosterId\":1,\"rows\":$rows}" null
refused roster_rows_replace '{"rosterId":1,"rows":[["x",null,null,"X",null,null,null,null,null,"","",1]]}' \
  '{"error":"invalid args `rows` for command `roster_rows_replace`: invalid length 12, expected struct NewRosterRow with 13 elements"}'
expect roster_rows_list '{"rosterId":1}' '[{"id":1,"roster_id":1,"shortcode":"A1","first_name":null,"last_name":null,"full_name":"Ann","jersey":null,"position":null,"team":"Red","conf":null,"league":null,"prefix":"","suffix":"","custom_json":null,"sort_index":0},{"id":2,"roster_id":1,"shortcode":"a1","first_name":null,"last_name":null,"full_name":"Bob","jersey":null,"position":null,"team":null,"conf":null,"league":null,"prefix":"","suffix":"","custom_json":null,"sort_index":1}]'
expect roster_rows_update '{"input":{"id":2,"shortcode":"b","full_name":"Bob B","jersey":"7","prefix":"","suffix":"","sort_index":1}}' null
refused roster_rows_update '{"input":{"id":2,"shortcode":"A1","full_name":"Bob B","prefix":"","suffix":"","sort_index":1}}' \
  '{"error":"UNIQUE constraint failed: roster_rows.roster_id, roster_rows.shortcode"}'
expect roster_rows_delete '{"id":1}' null
[ "$(sql "SELECT shortcode, jersey FROM roster_rows")" = 'b|7' ] || { echo "rows after update"; exit 1; }

expect roster_team_settings_replace '{"rosterId":1,"settings":[["Red","r","",1],{"team_name":"Blue","prefix":"b","suffix":"","sort_index":0}]}' null
expect roster_team_settings_list '{"rosterId":1}' '[{"id":2,"roster_id":1,"team_name":"Blue","prefix":"b","suffix":"","sort_index":0},{"id":1,"roster_id":1,"team_name":"Red","prefix":"r","suffix":"","sort_index":1}]'

expect code_sets_create '{"input":{"name":" Positions ","column_count":3}}' 1
expect code_sets_create '{"input":{"name":"Awards","column_count":2,"sort_index":1}}' 2
refused code_sets_create '{"input":{"name":"positions","column_count":2}}' '{"error":"UNIQUE constraint failed: roster_code_sets.name"}'
expect code_set_rows_replace '{"setId":1,"rows":[{"code":" qb ","col_b":"Quarterback","sort_index":0},{"code":" ","sort_index":1}]}' null
expect code_set_rows_list '{"setId":1}' '[{"id":1,"set_id":1,"code":"qb","col_b":"Quarterback","col_c":null,"col_d":null,"col_e":null,"col_f":null,"sort_index":0}]'
expect code_sets_update '{"input":{"id":2,"name":"Honours","column_count":4,"sort_index":1}}' null
sql "UPDATE roster_code_sets SET created_at = 'C', updated_at = 'U'" >/dev/null
expect code_sets_get '{"id":1}' '{"id":1,"name":"Positions","column_count":3,"description":null,"source":"local","source_file":null,"sort_index":0,"created_at":"C","updated_at":"U","row_count":1}'
expect code_sets_get '{"id":9}' null
expect code_sets_list '{}' '[{"id":1,"name":"Positions","column_count":3,"description":null,"source":"local","source_file":null,"sort_index":0,"created_at":"C","updated_at":"U","row_count":1},{"id":2,"name":"Honours","column_count":4,"description":null,"source":"local","source_file":null,"sort_index":1,"created_at":"C","updated_at":"U","row_count":0}]'

expect code_set_assignments_replace_for_template '{"templateId":1,"setIds":[2,1]}' null
refused code_set_assignments_replace_for_template '{"templateId":1,"setIds":[1,1]}' \
  '{"error":"UNIQUE constraint failed: template_code_set_assignments.template_id, template_code_set_assignments.set_id"}'
expect code_set_assignments_for_template '{"templateId":1}' '[2,1]'
expect code_set_assignments_for_set '{"setId":1}' '[1]'
expect roster_code_set_assignments_replace_for_roster '{"rosterId":1,"setIds":[1]}' null
refused roster_code_set_assignments_replace_for_roster '{"rosterId":7,"setIds":[1]}' '{"error":"FOREIGN KEY constraint failed"}'
expect roster_code_set_assignments_for_roster '{"rosterId":1}' '[1]'

expect code_sets_delete '{"id":2}' null
expect code_set_assignments_for_template '{"templateId":1}' '[1]'
expect rosters_delete '{"id":1}' null
[ "$(sql "SELECT (SELECT COUNT(*) FROM roster_rows) + (SELECT COUNT(*) FROM roster_team_settings) + (SELECT COUNT(*) FROM roster_code_set_assignments)")" = 0 ] || { echo "cascade"; exit 1; }
expect roster_code_set_assignments_for_roster '{"rosterId":1}' '[]'
# Folder bindings and template defaults, inherited along the walk up the folder tree.
sql "INSERT INTO rosters (name) VALUES ('Season')" >/dev/null
expect roster_binding_upsert '{"input":{"folder_path":"/Shoots","roster_id":3,"cascade":true}}' null
expect roster_binding_upsert '{"input":{"folder_path":"/Shoots/2024","roster_id":3,"cascade":false}}' null
refused roster_binding_upsert '{"input":{"folder_path":"/x","roster_id":3,"cascade":1}}' \
  '{"error":"invalid args `input` for command `roster_binding_upsert`: invalid type: integer `1`, expected a boolean"}'
sql "UPDATE folder_roster_bindings SET created_at = 'C', updated_at = 'U'" >/dev/null
expect roster_binding_get '{"folderPath":"/Shoots"}' '{"folder_path":"/Shoots","roster_id":3,"cascade":true,"created_at":"C","updated_at":"U"}'
expect roster_binding_get '{"folderPath":"/Shoots/"}' null
expect roster_binding_list '{}' '[{"folder_path":"/Shoots","roster_id":3,"cascade":true,"created_at":"C","updated_at":"U"},{"folder_path":"/Shoots/2024","roster_id":3,"cascade":false,"created_at":"C","updated_at":"U"}]'
expect roster_effective_for_folder '{"folderPath":"/Shoots/2024"}' '{"roster_id":3,"inherited_from":null}'
expect roster_effective_for_folder '{"folderPath":"/Shoots/2024/Game 1"}' '{"roster_id":null,"inherited_from":"/Shoots/2024"}'
expect roster_effective_for_folder '{"folderPath":"/Shoots/2025/Game 1"}' '{"roster_id":3,"inherited_from":"/Shoots"}'
expect roster_effective_for_folder '{"folderPath":"/shoots/2025"}' '{"roster_id":null,"inherited_from":null}'
expect roster_binding_delete '{"folderPath":"/Shoots/2024"}' null
expect roster_effective_for_folder '{"folderPath":"/Shoots/2024/Game 1"}' '{"roster_id":3,"inherited_from":"/Shoots"}'

expect folder_template_default_upsert '{"folderPath":"/Shoots","templateId":1}' null
refused folder_template_default_upsert '{"folderPath":"/Shoots","templateId":"1"}' \
  '{"error":"invalid args `templateId` for command `folder_template_default_upsert`: invalid type: string \"1\", expected i64"}'
refused folder_template_default_upsert '{"folderPath":"/Other","templateId":5}' '{"error":"FOREIGN KEY constraint failed"}'
sql "UPDATE folder_template_defaults SET created_at = 'C', updated_at = 'U'" >/dev/null
expect folder_template_default_get '{"folderPath":"/Shoots"}' '{"folder_path":"/Shoots","template_id":1,"created_at":"C","updated_at":"U"}'
expect folder_template_default_list '{}' '[{"folder_path":"/Shoots","template_id":1,"created_at":"C","updated_at":"U"}]'
expect folder_template_default_effective '{"folderPath":"/Shoots/2024/Game 1"}' 1
expect folder_template_default_effective '{"folderPath":"Shoots/2024"}' null
expect folder_template_default_delete '{"folderPath":"/Shoots"}' null
expect folder_template_default_effective '{"folderPath":"/Shoots/2024/Game 1"}' null
# The exports write what the page laid out.
expect rosters_export_tsv "{\"path\":\"$work/r.tsv\",\"header\":[\"Code\",\"Name\"],\"rows\":[[\"007\",\"a\\tb\"],[]]}" 2
[ "$(cat -A "$work/r.tsv")" = $'Code^IName$\n007^Ia b$\n$' ] || { echo "tsv: $(cat -A "$work/r.tsv")"; exit 1; }
expect rosters_export_xlsx "{\"path\":\"$work/r.xlsx\",\"header\":[\"Code\"],\"rows\":[[\"007\"]]}" 1
unzip -tq "$work/r.xlsx" >/dev/null || { echo "xlsx package"; exit 1; }
refused rosters_export_xlsx '{"path":"","header":[],"rows":[]}' '{"error":"XLSX path is empty"}'
# The import reads text files and real openpyxl workbooks, by header or by position.
printf '\xEF\xBB\xBFShort Code,First Name,Jersey\r\n\r\n A1 ,Ann,07\r\n' > "$work/in.csv"
expect roster_import_read "{\"path\":\"$work/in.csv\"}" '{"source_kind":"tsv","headers":["short code","first name","jersey"],"rows":[{"shortcode":"A1","name":null,"first_name":"Ann","last_name":null,"jersey":"07","position":null,"team":null,"conf":null,"league":null,"prefix":null,"suffix":null,"cols":[]}]}'
printf 'Name\tNumber\tTeam\n' > "$work/in.tsv"
expect roster_import_read "{\"path\":\"$work/in.tsv\"}" '{"source_kind":"tsv","headers":[],"rows":[{"shortcode":"Name","name":"Number","first_name":null,"last_name":null,"jersey":null,"position":null,"team":null,"conf":null,"league":null,"prefix":null,"suffix":null,"cols":["Number","Team"]}]}'
/usr/bin/python3 - "$work/in.xlsx" <<'PY' || { echo "python3-openpyxl is needed to write the workbook"; exit 1; }
import sys
from openpyxl import Workbook
wb = Workbook()
ws = wb.active
ws.title = "Players"
ws.append(["Key", "Player", "No"])
ws.append(["B2", "Bo", 12.0])
wb.save(sys.argv[1])
PY
expect roster_import_read "{\"path\":\"$work/in.xlsx\"}" '{"source_kind":"xlsx","headers":["key","player","no"],"rows":[{"shortcode":"B2","name":"Bo","first_name":null,"last_name":null,"jersey":"12","position":null,"team":null,"conf":null,"league":null,"prefix":null,"suffix":null,"cols":[]}]}'
refused roster_import_read "{\"path\":\"$work/in.ods\"}" "{\"error\":\"unsupported file type: $work/in.ods (expected .tsv, .csv, .xlsx, .xls)\"}"
refused roster_import_read "{\"path\":\"$work/in.CSV.xlsx\"}" "{\"error\":\"open xlsx $work/in.CSV.xlsx: I/O error: No such file or directory (os error 2)\"}"
echo "roster harness check passed"
