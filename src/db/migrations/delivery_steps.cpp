// Steps 22-28: FTP delivery, the photo index, crops, colour samples and the match cascade.

#include <array>

#include "db/migrations/steps.h"

namespace quillmar::db::migrations {

namespace {

// Holds the SQL of steps 22 to 28, which add new tables and widen subjects' detections, jobs and
// destinations made earlier, and returns them as one ordered span. This step separates
// destinations from the history of sends. Each send carries its own copy of the destination's name
// and host, so the record still reads properly after the destination is deleted and destination_id
// turns NULL. The destination row has only a password_present flag and no column for the password
// itself. A send starts as running with no finished_at; the writer has to update both.
constexpr std::string_view kStep22 = R"SQL(
CREATE TABLE ftp_destinations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 21,
    username TEXT NOT NULL DEFAULT '',
    remote_path TEXT NOT NULL DEFAULT '/',
    max_long_edge INTEGER NOT NULL DEFAULT 0,
    jpeg_quality INTEGER NOT NULL DEFAULT 85,
    embed_metadata INTEGER NOT NULL DEFAULT 1,
    password_present INTEGER NOT NULL DEFAULT 0,
    last_tested_at TEXT,
    last_test_ok INTEGER NOT NULL DEFAULT 0,
    last_test_error TEXT,
    sort_index INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ftp_sends (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    destination_id INTEGER REFERENCES ftp_destinations(id) ON DELETE SET NULL,
    destination_name TEXT NOT NULL,
    destination_host TEXT NOT NULL,
    file_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    failure_count INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'running',
    error TEXT,
    file_paths_json TEXT NOT NULL DEFAULT '[]',
    started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    finished_at TEXT
);

CREATE INDEX idx_ftp_sends_destination ON ftp_sends(destination_id);
CREATE INDEX idx_ftp_sends_started ON ftp_sends(started_at DESC);
)SQL";

// Sends recorded before this step read as an empty list, so an empty outcomes_json does not mean
// that no files were sent; file_count tells that.
constexpr std::string_view kStep23 = R"SQL(
ALTER TABLE ftp_sends ADD COLUMN outcomes_json TEXT NOT NULL DEFAULT '[]';
)SQL";

// Only the image path may be NULL, and it is NULL for existing destinations, while position,
// opacity and scale get usable defaults at once.
constexpr std::string_view kStep24 = R"SQL(
ALTER TABLE ftp_destinations ADD COLUMN watermark_image_path TEXT;
ALTER TABLE ftp_destinations ADD COLUMN watermark_position TEXT NOT NULL DEFAULT 'bottom-right';
ALTER TABLE ftp_destinations ADD COLUMN watermark_opacity INTEGER NOT NULL DEFAULT 80;
ALTER TABLE ftp_destinations ADD COLUMN watermark_scale_pct INTEGER NOT NULL DEFAULT 20;
)SQL";

// Five text fields are stored twice, plain and in an _lc column. Nothing in the schema derives one
// from the other, so a writer must set both together. Roots and photos are not linked by a key:
// deleting a root leaves its photos, and photo_count is a stored figure that has to be kept up to
// date.
constexpr std::string_view kStep25 = R"SQL(
CREATE TABLE photo_index (
    file_path TEXT PRIMARY KEY,
    mtime INTEGER NOT NULL,
    file_size INTEGER NOT NULL,
    capture_at INTEGER,
    persons_lc TEXT,
    keywords_lc TEXT,
    title_lc TEXT,
    headline_lc TEXT,
    description_lc TEXT,
    persons TEXT,
    keywords TEXT,
    title TEXT,
    headline TEXT,
    description TEXT,
    indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_photo_index_capture_at ON photo_index(capture_at);
CREATE INDEX idx_photo_index_mtime ON photo_index(mtime);

CREATE TABLE photo_index_roots (
    root_path TEXT PRIMARY KEY,
    last_indexed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    photo_count INTEGER NOT NULL DEFAULT 0
);
)SQL";

// A row with only a path gets origin 0,0, size 1 by 1 and no rotation, which is the full picture
// when read as fractions of its sides.
constexpr std::string_view kStep26 = R"SQL(
CREATE TABLE photo_crops (
    file_path TEXT PRIMARY KEY,
    crop_x REAL NOT NULL DEFAULT 0,
    crop_y REAL NOT NULL DEFAULT 0,
    crop_w REAL NOT NULL DEFAULT 1,
    crop_h REAL NOT NULL DEFAULT 1,
    rotation_deg REAL NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)SQL";

// Samples belong to their category but outlive the face they came from: deleting a photo deletes
// its detections, and the sample stays with face_detection_id NULL.
constexpr std::string_view kStep27 = R"SQL(
CREATE TABLE category_color_samples (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
    color_rgb INTEGER NOT NULL,
    face_detection_id INTEGER REFERENCES face_detections(id) ON DELETE SET NULL,
    source TEXT NOT NULL DEFAULT 'auto_approved',
    sampled_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_color_samples_category ON category_color_samples(category_id);
CREATE INDEX idx_color_samples_sampled_at ON category_color_samples(sampled_at);
)SQL";

// The new detection columns are nullable, so older detections show NULL instead of a made-up
// score. Deleting a subject clears aws_person_subject_id as well as matched_subject_id. Thresholds
// sit on the job, so each job can differ; no constraint keeps the low one below the high one.
constexpr std::string_view kStep28 = R"SQL(
ALTER TABLE face_detections ADD COLUMN match_source_cascade TEXT;
ALTER TABLE face_detections ADD COLUMN aws_person_subject_id INTEGER
    REFERENCES subjects(id) ON DELETE SET NULL;
ALTER TABLE face_detections ADD COLUMN aws_similarity REAL;
ALTER TABLE face_detections ADD COLUMN aws_external_id TEXT;
ALTER TABLE face_detections ADD COLUMN adaface_top_similarity REAL;

CREATE INDEX idx_face_detections_match_source_cascade ON face_detections(match_source_cascade);

ALTER TABLE jobs ADD COLUMN cascade_aws_calls_made INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_skipped_high INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_aws_calls_skipped_low INTEGER NOT NULL DEFAULT 0;
ALTER TABLE jobs ADD COLUMN cascade_high_threshold REAL NOT NULL DEFAULT 0.40;
ALTER TABLE jobs ADD COLUMN cascade_low_threshold REAL NOT NULL DEFAULT 0.30;
ALTER TABLE jobs ADD COLUMN cascade_apple_vision_ocr_hits INTEGER NOT NULL DEFAULT 0;
)SQL";

// Index 0 is step 22. Steps 27 and 28 need tables from the core steps, so this list has to run
// after those.
constexpr std::array kSteps = {kStep22, kStep23, kStep24, kStep25, kStep26, kStep27, kStep28};

}  // namespace

// The array is constant and static, so the returned span stays valid while the program runs.
std::span<const std::string_view> delivery_steps() {
  return kSteps;
}

}  // namespace quillmar::db::migrations
