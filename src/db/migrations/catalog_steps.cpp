// Steps 29-41: embedding versions, calibration flags, the subjects rebuild, team kits and the
// photo catalogue.

#include <array>

#include "db/migrations/steps.h"

namespace quillmar::db::migrations {

namespace {

// SQLite adds a NOT NULL column only with a non-null default. Embeddings stored before this step
// therefore read 'unknown'.
constexpr std::string_view kStep29 = R"SQL(
ALTER TABLE face_embeddings ADD COLUMN model_version TEXT NOT NULL DEFAULT 'unknown';

CREATE INDEX idx_face_embeddings_model_version ON face_embeddings(model_version);
)SQL";

// A name stands at most once per photo, compared byte for byte, so "Lee" and "lee" are two rows.
// With foreign keys on, deleting the photo deletes its names, while deleting the subject only
// clears resolved_subject_id and the name stays. SQLite makes no index for a foreign key by
// itself; the one on the subject spares that delete a scan of the whole table.
constexpr std::string_view kStep30 = R"SQL(
CREATE TABLE photo_iptc_persons (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    photo_id INTEGER NOT NULL REFERENCES job_photos(id) ON DELETE CASCADE,
    iptc_name TEXT NOT NULL,
    resolved_subject_id INTEGER REFERENCES subjects(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (photo_id, iptc_name)
);

CREATE INDEX idx_photo_iptc_persons_photo ON photo_iptc_persons(photo_id);
CREATE INDEX idx_photo_iptc_persons_subject ON photo_iptc_persons(resolved_subject_id);

ALTER TABLE face_detections ADD COLUMN ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0;
ALTER TABLE face_detections ADD COLUMN excluded_from_calibration INTEGER NOT NULL DEFAULT 0;
)SQL";

// Photos get the two flags that step 30 gave to detections, kept apart from them; photos already
// stored start at 0.
constexpr std::string_view kStep31 = R"SQL(
ALTER TABLE job_photos ADD COLUMN ocr_miss_visible_jersey INTEGER NOT NULL DEFAULT 0;
ALTER TABLE job_photos ADD COLUMN excluded_from_calibration INTEGER NOT NULL DEFAULT 0;
)SQL";

// The rebuild keeps every id. The AUTOINCREMENT counter is carried over too, so that the ids
// of subjects deleted before the rebuild are never handed out again.
constexpr std::string_view kStep32 = R"SQL(
PRAGMA defer_foreign_keys = ON;

CREATE TABLE subjects_new (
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
    category_id INTEGER REFERENCES categories(id) ON DELETE SET NULL,
    subcategory_id INTEGER REFERENCES subcategories(id) ON DELETE SET NULL,
    thumbnail_path TEXT,
    jersey_number TEXT,
    aws_external_id TEXT
);

INSERT INTO subjects_new (
    id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff,
    notes, created_at, updated_at, category_id, subcategory_id, thumbnail_path, jersey_number,
    aws_external_id)
SELECT
    id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff,
    notes, created_at, updated_at, category_id, subcategory_id, thumbnail_path, jersey_number,
    aws_external_id
FROM subjects;

DELETE FROM sqlite_sequence WHERE name = 'subjects_new';
INSERT INTO sqlite_sequence (name, seq)
    SELECT 'subjects_new', MAX(seq) FROM sqlite_sequence WHERE name = 'subjects'
    HAVING MAX(seq) IS NOT NULL;
UPDATE sqlite_sequence SET seq = MAX(seq, (SELECT COALESCE(MAX(id), 0) FROM subjects_new))
    WHERE name = 'subjects_new';

DROP TABLE subjects;
ALTER TABLE subjects_new RENAME TO subjects;

CREATE INDEX idx_subjects_org ON subjects(organization_id);
CREATE INDEX idx_subjects_category ON subjects(category_id);
CREATE INDEX idx_subjects_subcategory ON subjects(subcategory_id);
CREATE INDEX idx_subjects_jersey_number ON subjects(jersey_number)
    WHERE jersey_number IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_aws_external_id ON subjects(aws_external_id)
    WHERE aws_external_id IS NOT NULL;
CREATE UNIQUE INDEX idx_subjects_unique_ext_id ON subjects(
    organization_id, COALESCE(category_id, 0), COALESCE(subcategory_id, 0), external_id);
)SQL";

// Neither column has a default, so detections from before this step read NULL in both, and no
// confirmation is made up for them.
constexpr std::string_view kStep33 = R"SQL(
ALTER TABLE face_detections ADD COLUMN confirmed_at TEXT;
ALTER TABLE face_detections ADD COLUMN confirmed_threshold REAL;
)SQL";

// The ids carry no REFERENCES, unlike those of job_team_kit: a log row outlives its job, photo or
// subjects, and a join to those tables must allow for rows that are gone. `agree` is 0 unless the
// writer sets it.
constexpr std::string_view kStep34 = R"SQL(
CREATE TABLE match_shadow_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL,
    photo_id INTEGER NOT NULL,
    detection_id INTEGER,
    old_subject_id INTEGER,
    old_score REAL,
    old_source TEXT,
    old_embedding_id INTEGER,
    new_subject_id INTEGER,
    new_score REAL,
    new_source TEXT,
    agree INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_shadow_job ON match_shadow_log(job_id);
CREATE INDEX idx_shadow_photo ON match_shadow_log(photo_id);
)SQL";

// Destinations saved earlier get 0, so the migration turns the flag on for none of them.
constexpr std::string_view kStep35 = R"SQL(
ALTER TABLE ftp_destinations ADD COLUMN secure INTEGER NOT NULL DEFAULT 0;
)SQL";

// The unique key allows one rgb per job and category. Step 37 makes the table again, yet this step
// has to stay: later steps are counted by position, and the column on jobs is added here.
constexpr std::string_view kStep36 = R"SQL(
CREATE TABLE job_team_kit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
    rgb INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (job_id, category_id)
);

CREATE INDEX idx_job_team_kit_job ON job_team_kit(job_id);

ALTER TABLE jobs ADD COLUMN team_color_filter_enabled INTEGER NOT NULL DEFAULT 0;
)SQL";

// SQLite cannot alter a UNIQUE constraint in place, so the table is made anew with rgb in the key:
// one job and category may now hold several colours, but none twice. Rows from step 36 are not
// copied over. Dropping the table drops its index too, which frees the index name for use again.
constexpr std::string_view kStep37 = R"SQL(
DROP TABLE IF EXISTS job_team_kit;

CREATE TABLE job_team_kit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
    rgb INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (job_id, category_id, rgb)
);

CREATE INDEX idx_job_team_kit_job ON job_team_kit(job_id);
)SQL";

// OR IGNORE skips the row if it would break a uniqueness rule of settings; a plain INSERT would
// fail there and roll back the whole run.
constexpr std::string_view kStep38 = R"SQL(
INSERT OR IGNORE INTO settings (key, value) VALUES ('min_bbox_pct_of_largest', '0.6');
)SQL";

// An asset is one content, known by its hash, and an instance is one place where it lies: the same
// content at three paths is one asset with three instances. Deleting an asset takes its instances
// and derivatives along; deleting a volume takes its instances but leaves the assets, perhaps with
// none. The triggers in catalog_generation.cpp and files_to_delete.cpp name these tables, their
// columns and their unique keys, so a change here has to be matched there.
constexpr std::string_view kStep39 = R"SQL(
CREATE TABLE cat_volumes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    volume_uuid TEXT NOT NULL UNIQUE,
    label TEXT NOT NULL,
    mount_path TEXT,
    total_bytes INTEGER,
    last_seen_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE cat_assets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    content_hash TEXT NOT NULL UNIQUE,
    capture_at INTEGER,
    width INTEGER,
    height INTEGER,
    rating INTEGER NOT NULL DEFAULT 0,
    color_label TEXT,
    keywords TEXT,
    people TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_cat_assets_capture ON cat_assets(capture_at);

CREATE TABLE cat_file_instances (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
    volume_id INTEGER NOT NULL REFERENCES cat_volumes(id) ON DELETE CASCADE,
    rel_path TEXT NOT NULL,
    filename TEXT NOT NULL,
    bytes INTEGER NOT NULL DEFAULT 0,
    role TEXT NOT NULL DEFAULT 'original',
    verified_at TEXT,
    UNIQUE (volume_id, rel_path)
);

CREATE INDEX idx_cat_instances_asset ON cat_file_instances(asset_id);
CREATE INDEX idx_cat_instances_volume ON cat_file_instances(volume_id);
CREATE INDEX idx_cat_instances_filename ON cat_file_instances(filename);

CREATE TABLE cat_derivatives (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    asset_id INTEGER NOT NULL REFERENCES cat_assets(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    file_path TEXT NOT NULL,
    bytes INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (asset_id, kind)
);
)SQL";

// A lookup by asset that needs only volume and path can be answered from this index without
// reading the table. ANALYZE comes last so that its figures include the new index; they describe
// the data of this moment and do not follow later inserts.
constexpr std::string_view kStep40 = R"SQL(
CREATE INDEX idx_cat_instances_asset_volume_path
    ON cat_file_instances(asset_id, volume_id, rel_path);

ANALYZE;
)SQL";

// Fills in the size and quality for derivatives made before these columns existed. Previews take
// the current settings: a stored '1600' gives 1600, a missing key gives 2048. COALESCE steps in
// only for NULL, and text that is no number casts to 0. Thumbs get fixed values, and other kinds
// stay NULL, as do later rows whose writer leaves the columns out.
constexpr std::string_view kStep41 = R"SQL(
ALTER TABLE cat_derivatives ADD COLUMN gen_dim INTEGER;
ALTER TABLE cat_derivatives ADD COLUMN gen_quality INTEGER;

UPDATE cat_derivatives SET
    gen_dim = COALESCE(
        (SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'catalog_preview_dim'), 2048),
    gen_quality = COALESCE(
        (SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'catalog_preview_quality'), 80)
WHERE kind = 'preview';

UPDATE cat_derivatives SET gen_dim = 512, gen_quality = 80 WHERE kind = 'thumb';
)SQL";

// A step's number is its place in the list that migration_steps() joins, so new steps go at the
// end. Removing step 38, for example, would leave 40 steps, and a database already at 41 would be
// refused as newer.
constexpr std::array kSteps = {kStep29, kStep30, kStep31, kStep32, kStep33, kStep34, kStep35,
                               kStep36, kStep37, kStep38, kStep39, kStep40, kStep41};

}  // namespace

// The span points at static storage, so it stays valid after the call.
std::span<const std::string_view> catalog_steps() {
  return kSteps;
}

}  // namespace quillmar::db::migrations
