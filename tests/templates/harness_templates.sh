#!/usr/bin/env bash
# Stamp template commands through the test harness: the default answers the built-in set,
# stored sets come back in the written form, effective sets name their source, bad stored
# text fails with its prefix and place, and ids that name no row are refused.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

source "$(dirname "$0")/../support/harness_calls.sh"
start_harness "$harness"

db="$work/data/harrowick-local.db"
sqlite3 "$db" "INSERT INTO organizations (id, name) VALUES (7, 'Org');
               INSERT INTO jobs (id, external_id, name, organization_id) VALUES (9, 'J', 'Job', 7);"

# expect COMMAND ARGS STATUS BODY: the answer must be exactly BODY with that HTTP status.
expect() {
  code=$(curl -s -o "$work/body" -w '%{http_code}' -X POST -H "x-harness-token: $token" -d "$2" "$url/invoke/$1")
  body=$(cat "$work/body")
  [ "$code" = "$3" ] && [ "$body" = "$4" ] || { echo "$1 $2: got $code $body, expected $3 $4"; exit 1; }
}

builtin='{"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},{"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},{"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},{"target":"PersonInImage","template":"{person_name}","enabled":true}]}'
set_a='{"version":2,"joiner":"|","fields":[{"target":"PersonInImage","template":"{person_name}","enabled":true}]}'

expect templates_app_default '{}' 200 "$builtin"
expect templates_effective_for_job '{"jobId":9}' 200 "{\"source\":\"app_default\",\"set\":$builtin}"
expect templates_set_org '{"organizationId":7,"payload":{"fields":[["PersonInImage","{person_name}",true]],"joiner":"|","version":2,"x":1}}' 200 "$set_a"
expect templates_get_org '{"organizationId":7}' 200 "$set_a"
expect templates_effective_for_job '{"jobId":9}' 200 "{\"source\":\"organization\",\"set\":$set_a}"
expect templates_set_job '{"jobId":9,"payload":'"$set_a"'}' 200 "$set_a"
expect templates_effective_for_job '{"jobId":9}' 200 "{\"source\":\"job\",\"set\":$set_a}"
[ "$(sqlite3 "$db" 'SELECT stamp_templates FROM jobs WHERE id = 9')" = "$set_a" ] || { echo "stored text differs"; exit 1; }

sqlite3 "$db" "UPDATE jobs SET stamp_templates = '{\"version\":1,\"joiner\":\"; \"}' WHERE id = 9;"
expect templates_get_job '{"jobId":9}' 400 '{"error":"invalid job stamp_templates: missing field `fields` at line 1 column 27"}'
expect templates_effective_for_job '{"jobId":9}' 400 '{"error":"invalid stamp_templates JSON: missing field `fields` at line 1 column 27"}'
expect templates_set_job '{"jobId":9}' 200 'null'
expect templates_effective_for_job '{"jobId":9}' 200 "{\"source\":\"organization\",\"set\":$set_a}"

# A NULL default reads as the built-in set; ids of no row are refused on store.
sqlite3 "$db" "UPDATE settings SET value = NULL WHERE key = 'default_stamp_templates';"
expect templates_effective_for_org '{"organizationId":99}' 200 "{\"source\":\"app_default\",\"set\":$builtin}"
expect templates_set_org '{"organizationId":99,"payload":'"$set_a"'}' 400 '{"error":"Organization 99 not found"}'
expect templates_set_job '{"jobId":99}' 400 '{"error":"Job 99 not found"}'
expect templates_effective_for_job '{"jobId":99}' 400 '{"error":"Job 99 not found"}'
echo "templates harness check passed"
