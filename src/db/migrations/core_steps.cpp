// Steps 1-11: core records, recognition and ratings.

#include <array>

#include "db/migrations/steps.h"

namespace quillmar::db::migrations {

namespace {

// Holds the SQL of the first eleven schema steps as string constants, strung together in order and
// handed out as one span. This first step lays the tables that later steps alter or refer to, so
// it has to run first. An external_id need only be unique within its organization. Deletes follow
// the foreign keys: jobs and subjects go with their organization, a photo merely loses its
// detected subject, but a subject with a job assignment cannot be deleted. The settings rows go in
// by plain INSERT because the table is new, and json() rejects malformed text and strips its
// spacing.
constexpr std::string_view kStep1 = R"SQL(
CREATE TABLE organizations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    org_type TEXT,
    notes TEXT,
    stamp_templates TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE subjects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    external_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    grade_or_year TEXT,
    team_or_group TEXT,
    is_staff INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (organization_id, external_id)
);

CREATE TABLE face_embeddings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    embedding BLOB NOT NULL,
    source_image_path TEXT,
    quality_score REAL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    external_id TEXT NOT NULL,
    name TEXT NOT NULL,
    organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    shoot_date TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    source_folder TEXT,
    notes TEXT,
    stamp_templates TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    completed_at TEXT,
    UNIQUE (organization_id, external_id)
);

CREATE TABLE job_assignments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE RESTRICT,
    stamp_value TEXT NOT NULL,
    secondary_code TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (job_id, subject_id),
    UNIQUE (job_id, stamp_value)
);

CREATE TABLE job_photos (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    file_path TEXT NOT NULL,
    file_hash TEXT,
    detected_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
    match_confidence REAL,
    stamped_values TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    error_message TEXT,
    processed_at TEXT
);

CREATE TABLE api_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    call_type TEXT NOT NULL,
    count INTEGER NOT NULL DEFAULT 1,
    cost_cents INTEGER,
    synced INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT
);

CREATE INDEX idx_subjects_org ON subjects(organization_id);
CREATE INDEX idx_embeddings_subject ON face_embeddings(subject_id);
CREATE INDEX idx_jobs_org ON jobs(organization_id);
CREATE INDEX idx_jobs_status ON jobs(status);
CREATE INDEX idx_assignments_job ON job_assignments(job_id);
CREATE INDEX idx_assignments_subject ON job_assignments(subject_id);
CREATE INDEX idx_photos_job ON job_photos(job_id);
CREATE INDEX idx_photos_status ON job_photos(status);
CREATE INDEX idx_photos_hash ON job_photos(file_hash);

INSERT INTO settings (key, value) VALUES
    ('default_stamp_templates', json('{"version": 1, "joiner": "; ", "fields": [
        {"target": "UserComment", "template": "{event_id}", "enabled": true},
        {"target": "Keywords", "template": "{person_name}, {team}, {organization}", "enabled": true},
        {"target": "Caption-Abstract", "template": "{person_name} - {team} - {shoot_date}", "enabled": false},
        {"target": "PersonInImage", "template": "{person_name}", "enabled": true}
    ]}')),
    ('match_threshold', '0.65'),
    ('auto_stamp_threshold', '0.85'),
    ('vps_base_url', 'https://api.harrowick.com');
)SQL";

// Links photos to subjects many to many, where job_photos.detected_subject_id has room for one. A
// photo of three people takes three rows, and a second insert of the same pair fails on the UNIQUE
// rule. Deleting either side deletes the link, while the older column is only set to NULL. Nothing
// is copied from that column here.
constexpr std::string_view kStep2 = R"SQL(
CREATE TABLE photo_subjects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    confidence REAL,
    source TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (photo_id, subject_id)
);

CREATE INDEX idx_photo_subjects_photo ON photo_subjects(photo_id);
CREATE INDEX idx_photo_subjects_subject ON photo_subjects(subject_id);
)SQL";

// Renames a status value in rows already stored. The status column has no CHECK list, so the data
// can change without rebuilding the table; running it again would match no rows.
constexpr std::string_view kStep3 = R"SQL(
UPDATE job_photos SET status = 'embedded' WHERE status = 'stamped';
)SQL";

// Stores one row per face, so a photo can have several, each with its own box and embedding. When
// a subject is deleted the detection stays with matched_subject_id NULL, but match_confidence and
// match_source keep their old values, so test the id to learn whether a match still stands.
// Despite its name, idx_face_detections_status covers match_source. The settings use DO NOTHING so
// that a value already present is kept.
constexpr std::string_view kStep4 = R"SQL(
CREATE TABLE face_detections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
    bbox_x REAL NOT NULL,
    bbox_y REAL NOT NULL,
    bbox_w REAL NOT NULL,
    bbox_h REAL NOT NULL,
    embedding BLOB NOT NULL,
    quality REAL,
    matched_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
    match_confidence REAL,
    match_source TEXT NOT NULL DEFAULT 'auto',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_face_detections_photo ON face_detections(photo_id);
CREATE INDEX idx_face_detections_subject ON face_detections(matched_subject_id);
CREATE INDEX idx_face_detections_status ON face_detections(match_source);

INSERT INTO settings (key, value) VALUES ('vps_api_key', '') ON CONFLICT(key) DO NOTHING;
INSERT INTO settings (key, value) VALUES ('detect_status', 'idle') ON CONFLICT(key) DO NOTHING;
)SQL";

// Adds two levels of grouping below an organization. The new subject columns are nullable:
// existing subjects start ungrouped, and SQLite wants a NULL default on an added REFERENCES column
// when foreign keys are on. Take a subject with category 4 and subcategory 9, where 9 belongs to
// 4: deleting category 4 also deletes 9, and the subject survives with both columns NULL. No
// constraint checks that the subcategory belongs to the chosen category, so writers must keep the
// pair in step.
constexpr std::string_view kStep5 = R"SQL(
CREATE TABLE categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    organization_id INTEGER NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (organization_id, name)
);

CREATE TABLE subcategories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    display_name TEXT,
    description TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (category_id, name)
);

ALTER TABLE subjects ADD COLUMN category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL;
ALTER TABLE subjects ADD COLUMN subcategory_id INTEGER REFERENCES subcategories(id) ON DELETE SET NULL;

CREATE INDEX idx_categories_org ON categories(organization_id);
CREATE INDEX idx_subcategories_cat ON subcategories(category_id);
CREATE INDEX idx_subjects_category ON subjects(category_id);
CREATE INDEX idx_subjects_subcategory ON subjects(subcategory_id);
)SQL";

// Settings values are TEXT, so this number is stored as the string 0.70 and readers have to
// convert it. An existing row wins over the default.
constexpr std::string_view kStep6 = R"SQL(
INSERT INTO settings (key, value) VALUES ('detection_quality_threshold', '0.70')
    ON CONFLICT(key) DO NOTHING;
)SQL";

// Subjects that already exist get a NULL thumbnail_path, so readers must cope with its absence.
// The seeded floor of 0.30 lies below the match_threshold of 0.65 from step 1.
constexpr std::string_view kStep7 = R"SQL(
ALTER TABLE subjects ADD COLUMN thumbnail_path TEXT;

INSERT INTO settings (key, value) VALUES ('candidate_noise_floor', '0.30')
    ON CONFLICT(key) DO NOTHING;
)SQL";

// Adds a default only where the key is absent, so a mode already chosen is left alone.
constexpr std::string_view kStep8 = R"SQL(
INSERT INTO settings (key, value) VALUES ('inference_mode', 'auto') ON CONFLICT(key) DO NOTHING;
)SQL";

// Numbers are TEXT, which keeps 00 and 0 apart. The index is partial and leaves out subjects
// without a number; a lookup such as jersey_number = '12' can still use it, since equality rules
// out NULL. It is not unique, so two subjects may share a number.
constexpr std::string_view kStep9 = R"SQL(
ALTER TABLE subjects ADD COLUMN jersey_number TEXT;
ALTER TABLE face_detections ADD COLUMN ocr_number TEXT;

CREATE INDEX idx_subjects_jersey_number ON subjects(jersey_number)
    WHERE jersey_number IS NOT NULL;
)SQL";

// SQLite cannot add a UNIQUE column with ALTER TABLE, so the uniqueness of
// subjects.aws_external_id comes from a separate index, which skips subjects without one. Added
// NOT NULL columns need a default, and detections already stored take on the engine value given
// here. One subject may have many rows in aws_face_mappings, but each aws_face_id appears once.
// The job_id in aws_api_calls has no foreign key, so call records outlive their job.
constexpr std::string_view kStep10 = R"SQL(
ALTER TABLE subjects ADD COLUMN aws_external_id TEXT;
ALTER TABLE face_detections ADD COLUMN engine TEXT NOT NULL DEFAULT 'auraface';
ALTER TABLE jobs ADD COLUMN aws_enabled INTEGER NOT NULL DEFAULT 0;

CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects(aws_external_id)
    WHERE aws_external_id IS NOT NULL;

CREATE TABLE aws_face_mappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    aws_face_id TEXT NOT NULL UNIQUE,
    aws_external_id TEXT NOT NULL,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_aws_face_mappings_subject ON aws_face_mappings(subject_id);
CREATE INDEX idx_aws_face_mappings_external_id ON aws_face_mappings(aws_external_id);

CREATE TABLE aws_api_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation TEXT NOT NULL,
    cost_estimate REAL,
    job_id INTEGER,
    timestamp TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_aws_api_calls_timestamp ON aws_api_calls(timestamp);
)SQL";

// Ratings hang on the file path alone, with no link to job_photos, so a file needs no job to be
// rated and deleting a job leaves its ratings. A moved file does not take its row along unless
// file_path is updated too. No CHECK limits rating, so its range is up to the writer.
constexpr std::string_view kStep11 = R"SQL(
CREATE TABLE photo_ratings (
    file_path TEXT PRIMARY KEY,
    rating INTEGER NOT NULL DEFAULT 0,
    color_label TEXT,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_photo_ratings_rating ON photo_ratings(rating);
CREATE INDEX idx_photo_ratings_color ON photo_ratings(color_label);
)SQL";

// Position is what gives an entry its number: index 0 holds step 1 and index 10 holds step 11.
// Later entries alter tables made by earlier ones, so keep the order and add no step in the
// middle.
constexpr std::array kSteps = {kStep1, kStep2, kStep3, kStep4,  kStep5, kStep6,
                               kStep7, kStep8, kStep9, kStep10, kStep11};

}  // namespace

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program without copying.
std::span<const std::string_view> core_steps() {
  return kSteps;
}

}  // namespace quillmar::db::migrations
