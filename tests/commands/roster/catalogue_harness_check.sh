#!/usr/bin/env bash
# Roster templates, rosters and the caption-service commands through the test harness; the
# maker's server is a small Python stand-in on 127.0.0.1.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
src=$(cd "$(dirname "$0")" && pwd)

"$py" "$src/maker_server.py" "$work/requests.log" >"$work/maker.port" 2>/dev/null &
pids+=($!)
"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/out" ] && [ -s "$work/maker.port" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
maker="http://127.0.0.1:$(cut -d' ' -f2 "$work/maker.port")"

source "$src/../../support/harness_calls.sh"

tpl='{"name":" Varsity ","team_count":2,"column_count":3,"columns_config_json":"{}","shortcode_structure":"prefix","shortcode_codes_json":"[\"h\",\"a\",\"\",\"\"]","coach_code":"hc","staff_code":"ac","mlb_coach_position_based":true,"mlb_coach_number_based":false,"default_teams_json":"[]"}'
t=$(ok roster_templates_create "{\"input\":$tpl}")
check "$t" 'isinstance(r, int)'
check "$(ok roster_templates_get "{\"id\":$t}")" 'r["name"] == "Varsity" and r["league"] is None and r["mlb_coach_position_based"] is True and r["created_at"] == r["updated_at"]'
refused roster_templates_create "{\"input\":${tpl/\"team_count\":2/\"team_count\":5}}" 'CHECK constraint failed: team_count BETWEEN 1 AND 4'
refused roster_templates_create "{\"input\":${tpl/\"mlb_coach_position_based\":true/\"mlb_coach_position_based\":1}}" \
  'invalid args `input` for command `roster_templates_create`: invalid type: integer `1`, expected a boolean'
check "$(ok roster_templates_list '{}')" '[x["name"] for x in r] == ["Varsity"]'

r=$(ok rosters_create "{\"input\":{\"name\":\"beta\",\"template_id\":$t,\"teams_json\":\"[]\",\"source_kind\":\"ostvik\",\"auto_update\":true}}")
ok rosters_create '{"input":["Alpha",null,null,"[]","blank",null,false,9]}' >/dev/null
refused rosters_create '{"input":{"name":"x","teams_json":"[]","source_kind":"csv","auto_update":false}}' \
  "CHECK constraint failed: source_kind IN ('ostvik', 'detached_ostvik', 'tsv', 'xlsx', 'blank')"
refused rosters_create '{"input":{"name":"x","template_id":999,"teams_json":"[]","source_kind":"blank","auto_update":false}}' \
  'FOREIGN KEY constraint failed'
check "$(ok rosters_get "{\"id\":$r}")" 'r["template_id"] is not None and r["column_count"] == 2 and r["shortcode_codes_json"] == "[\"h\",\"a\",\"\",\"\"]" and r["auto_update"] is True and r["row_count"] == 0 and list(r)[-1] == "row_count"'
check "$(ok rosters_list '{}')" '[(x["name"], x["column_count"]) for x in r] == [("Alpha", 9), ("beta", 2)]'
check "$(ok roster_templates_delete "{\"id\":$t}")" 'r is None'
check "$(ok rosters_get "{\"id\":$r}")" 'r["template_id"] is None'
check "$(ok rosters_get '{"id":999}')" 'r is None'

refused roster_ostvik_roster '{"league":"U12","teams":[]}' 'at least one team must be selected'
ok settings_set "{\"key\":\"vps_base_url\",\"value\":\"$maker//\"}" >/dev/null
ok settings_set '{"key":"vps_api_key","value":" k1 "}' >/dev/null
check "$(ok roster_ostvik_leagues '{}')" 'r == [{"value": "u12", "label": "Under 12"}]'
check "$(ok roster_ostvik_teams '{"league":"U 12"}')" 'r == ["B", "A", "A"]'
check "$(ok roster_ostvik_roster '{"league":"U12","teams":["Team A","Team B"]}')" \
  'r == [{"jersey": "7", "name": "Ann", "position": None, "team": None, "conf": None, "league": None}]'
[ "$(cat "$work/requests.log")" = $'/api/local/v1/ostvik/leagues k1\n/api/local/v1/ostvik/teams?league=U+12 k1\n/api/local/v1/ostvik/roster?league=U12&teams=Team+A%2CTeam+B k1' ] \
  || { echo "requests: $(cat "$work/requests.log")"; exit 1; }
ok settings_set "{\"key\":\"vps_base_url\",\"value\":\"$maker/nowhere\"}" >/dev/null
refused roster_ostvik_teams '{"league":"U12"}' "VPS returned 404 Not Found: $maker/nowhere/api/local/v1/ostvik/teams"
echo "roster catalogue harness check passed"
