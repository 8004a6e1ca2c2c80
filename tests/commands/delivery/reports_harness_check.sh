#!/usr/bin/env bash
# The send log queries, both delivery CSV exports, the two reports and the report CSV writer
# through the test harness, on a database seeded with SQL.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)
"$harness" --data-dir "$work/data" --cache-dir "$work/cache" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ "$line" =~ ^harness\ (http://127\.0\.0\.1:[0-9]+)\ token=([0-9a-f]{32})$ ]] || { echo "bad first line: $line"; cat "$work/err"; exit 1; }
url=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
source "$(dirname "$0")/../../support/harness_calls.sh"

"$py" - "$work/data/harrowick-local.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.executescript("""
INSERT INTO ftp_sends (id, destination_name, destination_host, file_count, success_count, status, started_at, finished_at, file_paths_json, outcomes_json) VALUES
 (1, 'Lab, North', 'h', 2, 1, 'partial', '2024-05-01 08:00:00', '2024-05-01 08:00:09', '["/p/a.jpg","/p/b.jpg"]',
  '[{"source_path":"/p/a.jpg","bytes":10,"ok":true,"error":null},{"source_path":"/p/b.jpg","bytes":0,"ok":false,"error":"STOR b.jpg: no"}]'),
 (2, 'Lab', 'h', 1, 0, 'running', '2024-05-01 08:00:00', NULL, '["/p/c.jpg"]', '[]');
INSERT INTO organizations (id, name) VALUES (1, 'School');
INSERT INTO subjects (id, external_id, display_name, organization_id, jersey_number) VALUES (1, 'e1', 'Ann', 1, '7');
INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (5, 'j5', 'Day', 1, '2024-05-01');
INSERT INTO job_photos (id, job_id, file_path) VALUES (50, 5, 'x');
INSERT INTO photo_subjects (photo_id, subject_id) VALUES (50, 1);
INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, match_source_cascade, ocr_number) VALUES (50, 0, 0, 1, 1, x'00', 1, 'adaface_direct', '7');
""")
db.commit()
PY

check "$(ok ftp_sends_list '{}')" '[s["id"] for s in r] == [2, 1] and r[0]["finished_at"] is None and r[1]["outcomes_json"].startswith("[{")'
check "$(ok ftp_sends_list_by_range '{"fromIso": "2024-05-01", "toIso": "2024-05-01T00:00:00Z"}')" '[s["id"] for s in r] == [1, 2]'
check "$(ok ftp_sends_list_by_range '{"toIso": ""}')" 'r == []'
check "$(ok ftp_sends_get '{"id": 3}')" 'r is None'
check "$(ok ftp_sent_status '{"paths": ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"]}')" 'r == {"/p/a.jpg": [{"destination": "Lab, North", "finished_at": "2024-05-01 08:00:09"}]}'
refused ftp_sends_list '{"limit": 2.5}' 'invalid args `limit` for command `ftp_sends_list`: invalid type: floating point `2.5`, expected i64'

check "$(ok delivery_csv_export_for_range "{\"outputPath\": \"$work/export/all.csv\"}")" 'r == {"path": w + "/export/all.csv"}'
[ "$(cat "$work/export/all.csv")" = 'send_id,started_at,finished_at,destination_name,destination_host,send_status,source_path,filename,bytes,file_status,error
1,2024-05-01 08:00:00,2024-05-01 08:00:09,"Lab, North",h,partial,/p/a.jpg,a.jpg,10,ok,
1,2024-05-01 08:00:00,2024-05-01 08:00:09,"Lab, North",h,partial,/p/b.jpg,b.jpg,0,failed,STOR b.jpg: no
2,2024-05-01 08:00:00,,Lab,h,running,/p/c.jpg,c.jpg,0,failed,' ] || { echo "delivery csv: $(cat "$work/export/all.csv")"; exit 1; }
check "$(ok delivery_csv_export_for_send "{\"sendId\": 2, \"outputPath\": \"$work/one.csv\"}")" 'r == {"path": w + "/one.csv"}'
refused delivery_csv_export_for_send "{\"sendId\": 9, \"outputPath\": \"$work/none.csv\"}" 'send 9 not found'
[ ! -e "$work/none.csv" ] || { echo "a file for a missing send"; exit 1; }

check "$(ok reports_photos_per_subject '{"organizationId": 1, "startDate": "2024-06-01"}')" 'r == [{"subject_id": 1, "external_id": "e1", "display_name": "Ann", "team_or_group": None, "jersey_number": "7", "is_staff": False, "photo_count": 1, "job_count": 1, "last_seen": None}]'
check "$(ok reports_cascade_stats '{"organizationId": 1}')" 'len(r) == 1 and r[0]["faces_total"] == 1 and r[0]["ocr_agreed_with_match"] == 1 and r[0]["cascade_high_threshold"] == 0.4 and r[0]["cascade_low_threshold"] == 0.3'
check "$(ok reports_write_csv "{\"path\": \"$work/r.csv\", \"header\": [\"a,b\", \"x\"], \"rows\": [[\"1\", \"\\\"\"]]}")" 'r is None'
[ "$(od -An -c "$work/r.csv" | tr -s ' ' | tr -d '\n')" = ' " a , b " , x \r \n 1 , " " " " \r \n' ] || { echo "report csv: $(od -c "$work/r.csv")"; exit 1; }
refused reports_write_csv '{"path": "", "header": [], "rows": []}' 'CSV path is empty'
refused reports_write_csv "{\"path\": \"$work/r.csv\", \"header\": [], \"rows\": [[7]]}" 'invalid args `rows` for command `reports_write_csv`: invalid type: integer `7`, expected a string'
echo "reports harness check passed"
