#!/usr/bin/env bash
# End-to-end check through the test harness of team kit colours: the kit, the switch, the
# teams of a job's assigned subjects and taps on generated photos.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)

source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"
id_of() { "$py" -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$1"; }

org=$(id_of "$(ok organizations_create '{"payload": {"name": "League"}}')")
lions=$(id_of "$(ok categories_create "{\"payload\": {\"organization_id\": $org, \"name\": \"lions\"}}")")
bears=$(id_of "$(ok categories_create "{\"payload\": {\"organization_id\": $org, \"name\": \"Bears\"}}")")
ann=$(id_of "$(ok subjects_create "{\"payload\": {\"external_id\": \"P-1\", \"display_name\": \"Ann\", \"organization_id\": $org, \"is_staff\": false, \"category_id\": $lions}}")")
bob=$(id_of "$(ok subjects_create "{\"payload\": {\"external_id\": \"P-2\", \"display_name\": \"Bob\", \"organization_id\": $org, \"is_staff\": false, \"category_id\": $bears}}")")
job=$(id_of "$(ok jobs_create "{\"payload\": {\"external_id\": \"J-1\", \"name\": \"Day\", \"organization_id\": $org, \"source_folder\": \"/shoots/day\"}}")")

check "$(ok team_color_status "{\"jobId\": $job}")" 'r == {"enabled": False, "teams": []}'
ok assignments_create_bulk "{\"jobId\": $job, \"items\": [[$job, $ann, \"1\", null], [$job, $bob, \"2\", null]]}" >/dev/null
check "$(ok team_color_add "{\"jobId\": $job, \"categoryId\": $lions, \"rgb\": 16711680}")" 'r is None'
ok team_color_add "{\"jobId\": $job, \"categoryId\": $lions, \"rgb\": 255}" >/dev/null
ok team_color_add "{\"jobId\": $job, \"categoryId\": $lions, \"rgb\": 255}" >/dev/null
check "$(ok team_color_status "{\"jobId\": $job}")" \
  'r["enabled"] is True and [(t["name"], t["colors"]) for t in r["teams"]] == [("Bears", []), ("lions", [255, 16711680])] and list(r["teams"][0]) == ["category_id", "name", "colors"]'
refused team_color_add "{\"jobId\": 424242, \"categoryId\": $lions, \"rgb\": 1}" 'FOREIGN KEY constraint failed'
refused team_color_add "{\"jobId\": $job, \"categoryId\": $lions, \"rgb\": 1.5}" 'invalid args `rgb` for command `team_color_add`: invalid type: floating point `1.5`, expected i64'
refused team_color_set_enabled '{"jobId": 424242, "enabled": true}' 'Job 424242 not found'
check "$(ok team_color_set_enabled "{\"jobId\": $job, \"enabled\": false}")" 'r is None'
check "$(ok team_color_status "{\"jobId\": $job}")" 'r["enabled"] is False'
ok team_color_set_enabled "{\"jobId\": $job, \"enabled\": true}" >/dev/null

# The next job of the folder takes the kit and the switch along with the roster.
next=$(id_of "$(ok jobs_create "{\"payload\": {\"external_id\": \"J-2\", \"name\": \"Again\", \"organization_id\": $org, \"source_folder\": \"/shoots/day\"}}")")
check "$(ok team_color_status "{\"jobId\": $next}")" 'r["enabled"] is True and r["teams"][1]["colors"] == [255, 16711680]'
ok team_color_remove "{\"jobId\": $next, \"categoryId\": $lions, \"rgb\": 255}" >/dev/null
check "$(ok team_color_remove "{\"jobId\": $next, \"categoryId\": $lions, \"rgb\": 16711680}")" 'r is None'
check "$(ok team_color_status "{\"jobId\": $next}")" 'r["enabled"] is True and r["teams"][1]["colors"] == []'
check "$(ok team_color_status "{\"jobId\": $job}")" 'r["teams"][1]["colors"] == [255, 16711680]'

# Taps sample the pixel grid as stored: a 400 x 200 photo, red left and blue right, shown turned.
vips black "$work/black.v" 200 200 --bands 3
vips linear "$work/black.v" "$work/red.v" "1 1 1" "255 0 0" --uchar
vips linear "$work/black.v" "$work/blue.v" "1 1 1" "0 0 255" --uchar
vips join "$work/red.v" "$work/blue.v" "$work/turned.jpg[Q=95]" horizontal
exiftool -q -overwrite_original -Orientation#=6 -- "$work/turned.jpg"
check "$(ok team_color_sample_point "{\"path\": \"$work/turned.jpg\", \"xFrac\": 0.9, \"yFrac\": 0.1}")" 'r == 0x0808F8'
check "$(ok team_color_sample_point "{\"path\": \"$work/turned.jpg\", \"xFrac\": -0.5, \"yFrac\": 7}")" 'r == 0xF80808'
printf 'not a photo' >"$work/text.jpg"
call team_color_sample_point "{\"path\": \"$work/text.jpg\", \"xFrac\": 0.5, \"yFrac\": 0.5}" >/dev/null
check "$(cat "$work/body")" 'r["error"].startswith("couldn" + chr(39) + "t open the photo: ")'
vips linear "$work/black.v" "$work/skin.jpg" "1 1 1" "200 170 160" --uchar
refused team_color_sample_point "{\"path\": \"$work/skin.jpg\", \"xFrac\": 0.5, \"yFrac\": 0.5}" "couldn't read a color there — tap the shirt, not skin"
echo "team colour harness check passed"
