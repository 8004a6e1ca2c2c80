#!/usr/bin/env bash
# Alternate references through the test harness, on detections written straight into the
# data folder's database: promotion, the gate's refusals, the labs switch and eligibility.
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
py=$(command -v /usr/bin/python3 || command -v python3)

source "$(dirname "$0")/../../support/harness_calls.sh"
start_harness "$harness"
check "$(ok labs_status '{}')" 'r == {"references_v2": True}'

# Subject 1 with one headshot along the first axis; detections at chosen angles from it.
"$py" - "$work/data/harrowick-local.db" <<'PY'
import math, sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
def vec(deg):
    v = [0.0] * 512
    v[0], v[1] = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return struct.pack("<512f", *v)
db.executescript("""
INSERT INTO organizations (id, name) VALUES (1, 'School');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'S1', 'Ann', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Job', 1);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/p/1.jpg');
""")
db.execute("INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES (1, ?, 'adaface_ir101_ft_v2')", (vec(0),))
for det, deg in ((1, 30), (2, 0), (3, 80)):
    db.execute("INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id) VALUES (?, 1, 0, 0, 1, 1, ?, 1)", (det, vec(deg)))
db.execute("INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score, old_source, new_subject_id, new_score, new_source, agree) VALUES (1, 1, 3, 1, 0.5, 'auto', 1, 0.25, 'unmatched', 0)")
db.commit()
PY

first=$(ok processing_promote_face_as_reference '{"detectionId": 1, "autoEvict": false}')
check "$(ok processing_promote_face_as_reference '{"detectionId": 1, "autoEvict": true}')" "r == $first"
refused processing_promote_face_as_reference '{"detectionId": 2, "autoEvict": false}' \
  "Nearly identical to an existing reference (similarity 1.00) — adding it wouldn't teach the matcher anything new."
# Detection 1 joined the references: the prototype now lies 15 degrees out, 65 from detection 3.
refused processing_promote_face_as_reference '{"detectionId": 3, "autoEvict": false}' \
  "This face scores 0.42 against the subject's existing references (minimum 0.45). It may be the wrong person — verify the match before adding it as a reference."
refused processing_promote_face_as_reference '{"detectionId": 9, "autoEvict": false}' "detection 9 not found"
check "$(ok labs_reference_eligibility '{"detectionIds": [1, 3, 9]}')" \
  '[(e["detection_id"], e["eligible"], (e["reason"] or "")[:16]) for e in r] == [(1, False, "Already a refere"), (3, False, "This face scores"), (9, False, "No matched subje")]'

check "$(ok labs_reference_report '{"jobId": 1}')" \
  'r["faces_scored"] == 1 and r["old_only"] == 1 and r["disagreements"][0]["old_subject_name"] == "Ann" and r["disagreements"][0]["new_score"] == 0.25 and [(s["headshots"], s["alternates"], s["old_wins"]) for s in r["reference_subjects"]] == [(1, 1, 1)]'

ok settings_set '{"key": "references_v2_enabled", "value": "off"}' >/dev/null
check "$(ok labs_status '{}')" 'r == {"references_v2": False}'
ok settings_set '{"key": "references_v2_enabled", "value": "OFF"}' >/dev/null
check "$(ok labs_status '{}')" 'r == {"references_v2": True}'
echo "references harness check passed"
