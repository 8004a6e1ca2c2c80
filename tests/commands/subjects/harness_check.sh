#!/usr/bin/env bash
# End-to-end check through the test harness of organizations, categories, subjects and the
# subject lists, with the delete contract and the argument refusals.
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
south=$(id_of "$(ok organizations_create '{"payload": ["South", "club", null]}')")
check "$(ok organizations_list '{}')" '[o["name"] for o in r] == ["North", "South"] and r[1]["org_type"] == "club"'
red=$(id_of "$(ok categories_create "{\"payload\": {\"organization_id\": $north, \"name\": \"Red\"}}")")
u12=$(id_of "$(ok subcategories_create "{\"payload\": {\"category_id\": $red, \"name\": \"U12\"}}")")
ann=$(id_of "$(ok subjects_create "{\"payload\": {\"external_id\": \"P-1\", \"display_name\": \"ann\", \"organization_id\": $north, \"is_staff\": false, \"category_id\": $red, \"subcategory_id\": $u12, \"jersey_number\": \"\"}}")")
ok subjects_create "{\"payload\": {\"external_id\": \"P-2\", \"display_name\": \"Bob\", \"organization_id\": $north, \"is_staff\": true}}" >/dev/null
check "$(ok subjects_get "{\"id\": $ann}")" 'r["jersey_number"] is None and r["is_staff"] is False and r["subcategory_id"] is not None'
check "$(ok subjects_list_by_org "{\"organizationId\": $north}")" '[s["display_name"] for s in r] == ["ann", "Bob"]'
check "$(ok categories_list "{\"organizationId\": $north}")" 'r[0]["subject_count"] == 1 and list(r[0].keys()) == ["id","organization_id","name","description","sort_order","subject_count"]'
check "$(ok subcategories_list_by_org "{\"organizationId\": $north}")" 'r[0]["subject_count"] == 1'
check "$(ok subjects_list_uncategorized "{\"organizationId\": $north}")" '[s["display_name"] for s in r] == ["Bob"]'
check "$(ok subjects_count_uncategorized "{\"organizationId\": $north}")" 'r == 1'
check "$(ok subjects_external_ids_with_prefix "{\"organizationId\": $north, \"prefix\": \"p_\"}")" 'r == ["P-1", "P-2"]'
check "$(ok subjects_update "{\"payload\": {\"id\": $ann, \"external_id\": \"P-1\", \"display_name\": \"Ann\", \"is_staff\": false}}")" 'r["category_id"] is None and r["display_name"] == "Ann"'
refused subjects_update '{"payload": {"id": 424242, "external_id": "x", "display_name": "x", "is_staff": false}}' 'Subject 424242 not found after update'
refused subjects_create "{\"payload\": {\"external_id\": \"P-2\", \"display_name\": \"Again\", \"organization_id\": $north, \"is_staff\": false}}" "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'"
refused subjects_create '{"payload": {"external_id": "x", "display_name": "x", "organization_id": 1, "is_staff": 1}}' 'invalid args `payload` for command `subjects_create`: invalid type: integer `1`, expected a boolean'
refused categories_create '{"payload": {"organization_id": 999, "name": "x"}}' 'FOREIGN KEY constraint failed'
refused categories_update '{"payload": {"id": 42, "name": "x"}}' 'category 42 not found after update'
refused organizations_get '{"id": "7"}' 'invalid args `id` for command `organizations_get`: invalid type: string "7", expected i64'
check "$(ok subjects_count '{}')" 'r == 2'
check "$(ok subjects_delete_bulk '{"ids": []}')" 'r == 0'
check "$(ok subjects_delete "{\"id\": $ann}")" 'r is None'
check "$(ok categories_delete "{\"id\": $red}")" 'r is None'
check "$(ok subcategories_list "{\"categoryId\": $red}")" 'r == []'
check "$(ok organizations_delete "{\"id\": $north}")" 'r is None'
check "$(ok subjects_list_by_org "{\"organizationId\": $north}")" 'r == []'
check "$(ok organizations_get "{\"id\": $north}")" 'r is None'
check "$(ok organizations_get "{\"id\": $south}")" 'r["name"] == "South"'
echo "subjects harness check passed"
