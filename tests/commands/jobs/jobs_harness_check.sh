#!/usr/bin/env bash
# End-to-end check through the test harness of jobs, their folder inheritance and job
# assignments, with the organization delete taking a cross-organization assignment.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)

source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"
id_of() { "$py" -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$1"; }

north=$(id_of "$(ok organizations_create '{"payload": {"name": "North"}}')")
south=$(id_of "$(ok organizations_create '{"payload": {"name": "South"}}')")
ann=$(id_of "$(ok subjects_create "{\"payload\": {\"external_id\": \"P-1\", \"display_name\": \"Ann\", \"organization_id\": $north, \"is_staff\": false}}")")
bob=$(id_of "$(ok subjects_create "{\"payload\": {\"external_id\": \"P-2\", \"display_name\": \"bob\", \"organization_id\": $north, \"is_staff\": false}}")")
dee=$(id_of "$(ok subjects_create "{\"payload\": {\"external_id\": \"S-1\", \"display_name\": \"Dee\", \"organization_id\": $south, \"is_staff\": false}}")")

first=$(ok jobs_create "{\"payload\": {\"external_id\": \"J-1\", \"name\": \"Fall\", \"organization_id\": $north, \"shoot_date\": \"2026-09-14\", \"source_folder\": \"/shoots/fall\"}}")
check "$first" 'r["status"] == "draft" and r["aws_enabled"] is False and list(r)[-1] == "completed_at"'
j1=$(id_of "$first")
check "$(ok assignments_create_bulk "{\"jobId\": $j1, \"items\": [{\"job_id\": $j1, \"subject_id\": $ann, \"stamp_value\": \"A1\"}, {\"job_id\": $j1, \"subject_id\": $ann, \"stamp_value\": \"A2\"}, [$j1, $bob, \"B1\", \"x\"], {\"job_id\": 0, \"subject_id\": $dee, \"stamp_value\": \"D\"}]}")" \
  'r["created"] == 2 and r["skipped_duplicate"] == 1 and r["errored"] == 1 and r["errors"][0]["message"].endswith("but bulk is scoped to %d" % '"$j1"')'
check "$(ok assignments_list_for_job "{\"jobId\": $j1}")" '[a["subject_display_name"] for a in r] == ["Ann", "bob"] and r[1]["secondary_code"] == "x"'

# A second visit to the folder, by another organization, starts with the first one's roster.
j2=$(id_of "$(ok jobs_create "{\"payload\": {\"external_id\": \"J-2\", \"name\": \"Spring\", \"organization_id\": $south, \"source_folder\": \"/shoots/fall\"}}")")
check "$(ok assignments_list_for_job "{\"jobId\": $j2}")" '[a["stamp_value"] for a in r] == ["A1", "B1"]'
check "$(ok jobs_for_source_folder '{"path": "/shoots/fall"}')" '[j["external_id"] for j in r] == ["J-2", "J-1"]'
check "$(ok jobs_for_source_folder '{"path": "/shoots/fall/"}')" 'r == []'
dee_a=$(id_of "$(ok assignments_create "{\"payload\": {\"job_id\": $j1, \"subject_id\": $dee, \"stamp_value\": \"D1\"}}")")
check "$(ok assignments_update "{\"payload\": {\"id\": $dee_a, \"stamp_value\": \"D2\"}}")" 'r["stamp_value"] == "D2" and r["secondary_code"] is None'
refused assignments_update '{"payload": {"id": 424242, "stamp_value": "x"}}' 'Assignment 424242 not found after update'
refused assignments_create "{\"payload\": {\"job_id\": $j1, \"subject_id\": $bob, \"stamp_value\": \"Z\"}}" 'UNIQUE constraint failed: job_assignments.job_id, job_assignments.subject_id'
refused assignments_create_bulk "{\"jobId\": $j1, \"items\": [{\"job_id\": $j1, \"subject_id\": 1.5, \"stamp_value\": \"x\"}]}" 'invalid args `items` for command `assignments_create_bulk`: invalid type: floating point `1.5`, expected i64'

check "$(ok jobs_update "{\"payload\": {\"id\": $j1, \"external_id\": \"J-1\", \"name\": \"Fall day\", \"aws_enabled\": true, \"notes\": \"n\"}}")" 'r["aws_enabled"] is True and r["shoot_date"] is None and r["status"] == "draft"'
refused jobs_update '{"payload": {"id": 424242, "external_id": "x", "name": "x"}}' 'Job 424242 not found'
refused jobs_create "{\"payload\": {\"external_id\": \"J-1\", \"name\": \"again\", \"organization_id\": $north}}" 'UNIQUE constraint failed: jobs.organization_id, jobs.external_id'
check "$(ok jobs_list_by_org "{\"organizationId\": $south}")" '[j["id"] for j in r] == ['"$j2"']'
check "$(ok jobs_list '{}')" 'len(r) == 2'

# South's subject sits in North's job: deleting South takes that assignment and South's job.
check "$(ok organizations_delete "{\"id\": $south}")" 'r is None'
check "$(ok assignments_list_for_job "{\"jobId\": $j1}")" '[a["subject_display_name"] for a in r] == ["Ann", "bob"]'
check "$(ok jobs_get "{\"id\": $j2}")" 'r is None'
check "$(ok assignments_delete "{\"id\": $dee_a}")" 'r is None'
check "$(ok jobs_delete "{\"id\": $j1}")" 'r is None'
check "$(ok jobs_list '{}')" 'r == []'
echo "jobs harness check passed"
