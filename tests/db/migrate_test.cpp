// Upgrades of older databases and the all-or-nothing migration run.

#include "db/migrate.h"

#include <gtest/gtest.h>

#include "db/pool.h"
#include "support/temp_dir.h"

namespace quillmar::db {
namespace {

using testing::TempDir;

// Opens the file, creating it if needed, without bringing the schema up to date, so a test decides
// which steps have been applied.
Connection open_raw(const std::filesystem::path& file) {
  auto conn = Connection::open(file, kOpenReadWrite | kOpenCreate);
  EXPECT_TRUE(conn) << conn.error().chain();
  return std::move(*conn);
}

// A database as an older build of the program left it: the first `version` steps applied.
void build_at_version(const std::filesystem::path& file, size_t version, const char* rows) {
  Connection c = open_raw(file);
  // Only the leading steps run, which leaves user_version equal to `version`. The rows that follow
  // must therefore fit the tables and columns of that version, not those of the newest schema.
  auto applied = migrate(c, migration_steps().first(version));
  ASSERT_TRUE(applied) << applied.error().chain();
  ASSERT_TRUE(c.exec(rows)) << c.error().outermost();
}

// A failed query is reported here without ending the test. The -999 is a number no caller expects,
// so the caller's own comparison fails as well.
int64_t int_of(Connection& c, const std::string& sql) {
  auto v = c.query_one(sql, [](Statement& s) { return s.int64(0); });
  EXPECT_TRUE(v) << sql << ": " << v.error().chain();
  return v ? *v : -999;
}

// An SQL NULL comes back as the text "NULL", which lets callers compare it like other values but
// makes it look the same as a stored 'NULL'. A failed query gives "?".
std::string text_of(Connection& c, const std::string& sql) {
  auto v = c.query_one(sql, [](Statement& s) { return s.is_null(0) ? "NULL" : s.text(0); });
  EXPECT_TRUE(v) << sql << ": " << v.error().chain();
  return v ? *v : "?";
}

// Step 41 fills gen_dim and gen_quality of derivative rows that existed before it. Previews take
// their values from the settings, thumbs get fixed ones and other kinds get none.
TEST(Migrate, Version40GetsStep41AloneWithDerivativeBackfill) {
  struct Case {
    const char* settings;
    int64_t preview_dim, preview_quality;
  };
  // A missing or NULL setting falls back to 2048 and 80. A stored text is read as an integer
  // instead: 'big' becomes 0 rather than the default, and '85.9' is cut to 85.
  const Case cases[] = {
      {"", 2048, 80},
      {"INSERT INTO settings VALUES ('catalog_preview_dim', '1600');", 1600, 80},
      {"INSERT INTO settings VALUES ('catalog_preview_dim', 'big');", 0, 80},
      {"INSERT INTO settings VALUES ('catalog_preview_dim', NULL), "
       "('catalog_preview_quality', '85.9');",
       2048, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    auto file = dir / "harrowick-local.db";
    build_at_version(file, 40, R"SQL(
      INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'u', 'Disk');
      INSERT INTO cat_assets (id, content_hash) VALUES (1, 'h1');
      INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES
          (1, 'preview', '/p.jpg'), (1, 'thumb', '/t.jpg'), (1, 'other', '/o.jpg');
    )SQL");
    {
      Connection raw = open_raw(file);
      // The settings must be in place before open_database runs below, because step 41 reads them
      // while it fills the derivative rows.
      ASSERT_TRUE(raw.exec(c.settings));
    }
    auto pool = open_database(file);
    ASSERT_TRUE(pool) << pool.error().chain();
    auto w = (*pool)->writer();
    EXPECT_EQ(int_of(*w, "PRAGMA user_version"), 41);
    EXPECT_EQ(int_of(*w, "SELECT gen_dim FROM cat_derivatives WHERE kind = 'preview'"),
              c.preview_dim);
    EXPECT_EQ(int_of(*w, "SELECT gen_quality FROM cat_derivatives WHERE kind = 'preview'"),
              c.preview_quality);
    // One number checks both columns: 512 * 1000 + 80 = 512080. It is the same for each case, so
    // the preview settings must not leak into thumbs, even where the preview quality is 85.
    EXPECT_EQ(int_of(*w,
                     "SELECT gen_dim * 1000 + gen_quality FROM cat_derivatives "
                     "WHERE kind = 'thumb'"),
              512080);
    // COALESCE returns its first value that is not NULL, so a NULL here means that both columns
    // are empty.
    EXPECT_EQ(text_of(*w,
                      "SELECT COALESCE(gen_dim, gen_quality) FROM cat_derivatives "
                      "WHERE kind = 'other'"),
              "NULL");
  }
}

TEST(Migrate, OlderDatabaseKeepsRowsThroughTheRebuilds) {
  TempDir dir;
  auto file = dir / "harrowick-local.db";
  // Version 18: before the roster-template rebuild (19) and the subjects rebuild (32).
  build_at_version(file, 18, R"SQL(
    INSERT INTO organizations (id, name) VALUES (1, 'School');
    INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'Team A'), (2, 1, 'Team B');
    INSERT INTO subjects (id, external_id, display_name, organization_id, category_id,
                          jersey_number)
        VALUES (3, 'p3', 'Ann', 1, 1, '07'), (7, 'p7', 'Bob', 1, NULL, NULL),
               (9, 'p9', 'Cid', 1, NULL, NULL);
    DELETE FROM subjects WHERE id = 9;
    INSERT INTO face_embeddings (id, subject_id, embedding) VALUES (4, 7, x'0011');
    INSERT INTO jobs (id, external_id, name, organization_id) VALUES (2, 'j', 'Job', 1);
    INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (2, 7, 'E7');
    INSERT INTO job_photos (id, job_id, file_path, detected_subject_id)
        VALUES (5, 2, '/a.jpg', 3);
    INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding,
                                 matched_subject_id)
        VALUES (5, 0, 0, 1, 1, x'00', 3);
    INSERT INTO roster_templates (id, name) VALUES (1, 'Old');
    INSERT INTO rosters (id, name, template_id) VALUES (5, 'Roster', 1);
    INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (5, 'h7', 'Bob');
    INSERT INTO roster_code_sets (id, name) VALUES (1, 'Set');
    INSERT INTO template_code_set_assignments (template_id, set_id) VALUES (1, 1);
    INSERT INTO folder_template_defaults (folder_path, template_id) VALUES ('/shoots', 1);
  )SQL");

  auto pool = open_database(file);
  ASSERT_TRUE(pool) << pool.error().chain();
  auto w = (*pool)->writer();
  EXPECT_EQ(int_of(*w, "PRAGMA user_version"), 41);

  // Subjects: same ids and values, references intact, counter not reset.
  EXPECT_EQ(text_of(*w,
                    "SELECT group_concat(id || ':' || display_name || ':' || "
                    "COALESCE(category_id, '-') || ':' || COALESCE(jersey_number, '-'), ' ') "
                    "FROM (SELECT * FROM subjects ORDER BY id)"),
            "3:Ann:1:07 7:Bob:-:-");
  // The join finds the embedding only if its subject_id still leads to Bob's row after the
  // rebuild.
  EXPECT_EQ(int_of(*w,
                   "SELECT count(*) FROM face_embeddings e JOIN subjects s "
                   "ON s.id = e.subject_id WHERE s.display_name = 'Bob'"),
            1);
  EXPECT_EQ(text_of(*w, "SELECT model_version FROM face_embeddings"), "unknown");
  EXPECT_EQ(int_of(*w, "SELECT detected_subject_id FROM job_photos"), 3);
  EXPECT_EQ(int_of(*w, "SELECT matched_subject_id FROM face_detections"), 3);
  ASSERT_TRUE(w->exec_params(
      "INSERT INTO subjects (external_id, display_name, organization_id) VALUES (?1, ?2, 1)", "new",
      "New"));
  // Subject 9 was inserted and deleted before the upgrade, so the id counter stood at 9 while the
  // highest remaining id was 7. A rebuild that lost the counter would hand out 8 here.
  EXPECT_EQ(w->last_insert_rowid(), 10);
  // The relaxed rule: the same person ID in another category is accepted.
  EXPECT_TRUE(
      w->exec("INSERT INTO subjects (external_id, display_name, organization_id, "
              "category_id) VALUES ('p3', 'Ann B', 1, 2)"));
  // Foreign keys are on and point at the rebuilt table.
  auto restricted = w->exec("DELETE FROM subjects WHERE id = 7");
  // Bob is still referenced by the face embedding, so the delete has to be refused.
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error().outermost(), "FOREIGN KEY constraint failed");

  // Roster templates: rebuilt empty, with nothing left pointing at the old rows.
  EXPECT_EQ(text_of(*w, "SELECT template_id FROM rosters WHERE id = 5"), "NULL");
  // The roster loses its template but keeps its row of data.
  EXPECT_EQ(int_of(*w, "SELECT count(*) FROM roster_rows WHERE roster_id = 5"), 1);
  EXPECT_EQ(int_of(*w, "SELECT count(*) FROM folder_template_defaults"), 0);
  EXPECT_EQ(int_of(*w, "SELECT count(*) FROM template_code_set_assignments"), 0);
  EXPECT_EQ(int_of(*w, "SELECT count(*) FROM roster_templates"), 0);
  EXPECT_EQ(int_of(*w, "SELECT column_count FROM rosters WHERE id = 5"), 2);
  // The test stores no settings itself, so this counts the seeded ones. A new step that seeds
  // another key changes the number.
  EXPECT_EQ(int_of(*w, "SELECT count(*) FROM settings"), 10);
}

TEST(Migrate, SeedsOfLaterStepsKeepStoredValues) {
  TempDir dir;
  auto file = dir / "harrowick-local.db";
  // The first key is stored ahead of the upgrade as a new row. The second is changed by UPDATE,
  // which has an effect only because its row already exists at version 37. Neither value may be
  // overwritten by the steps from 38 on.
  build_at_version(file, 37,
                   "INSERT INTO settings VALUES ('min_bbox_pct_of_largest', '0.25');"
                   "UPDATE settings SET value = '0.5' WHERE key = 'match_threshold';");
  auto pool = open_database(file);
  ASSERT_TRUE(pool) << pool.error().chain();
  auto w = (*pool)->writer();
  EXPECT_EQ(text_of(*w, "SELECT value FROM settings WHERE key = 'min_bbox_pct_of_largest'"),
            "0.25");
  EXPECT_EQ(text_of(*w, "SELECT value FROM settings WHERE key = 'match_threshold'"), "0.5");
}

TEST(Migrate, FailingStepRollsTheWholeRunBack) {
  // The first statement succeeds and the second fails, so the step breaks off with its own table
  // already created.
  const std::string_view failing = "CREATE TABLE extra (a); INSERT INTO missing_table VALUES (1);";
  auto steps = migration_steps();
  // Four real steps and then the failing one, which thus becomes step 5. From a database at
  // version 2, the run gets through steps 3 and 4 before it fails.
  std::vector<std::string_view> injected(steps.begin(), steps.begin() + 4);
  injected.push_back(failing);

  TempDir dir;
  auto file = dir / "harrowick-local.db";
  build_at_version(file, 2, "INSERT INTO organizations (id, name) VALUES (1, 'Kept');");
  Connection c = open_raw(file);
  auto run = migrate(c, injected);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().outermost(),
            "migration step 5 failed: no such table: missing_table; SQL: " + std::string(failing));
  // Autocommit is on again only when no transaction is left open on the connection.
  EXPECT_TRUE(c.autocommit());
  // The version returns to 2, not 4: the steps that succeeded in the same run are undone along
  // with the failing one.
  EXPECT_EQ(int_of(c, "PRAGMA user_version"), 2);
  EXPECT_EQ(int_of(c,
                   "SELECT count(*) FROM sqlite_master WHERE name IN ('face_detections', "
                   "'extra')"),
            0);
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM organizations"), 1);
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM settings"), 4);

  // Without the bad step the same database migrates.
  injected.pop_back();
  auto again = migrate(c, injected);
  ASSERT_TRUE(again) << again.error().chain();
  // The result is the number of steps applied by this run, here 3 and 4, and not the version
  // reached, which the next line checks.
  EXPECT_EQ(*again, 2);
  EXPECT_EQ(int_of(c, "PRAGMA user_version"), 4);
}

TEST(Migrate, NewerDatabaseIsRefusedUntouched) {
  TempDir dir;
  Connection c = open_raw(dir / "x.db");
  // 42 is one above the last step. Once a step 42 is added, this number has to rise, as do the
  // version numbers expected in the other tests.
  ASSERT_TRUE(c.exec("PRAGMA user_version = 42"));
  auto run = migrate(c);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().outermost(),
            "database schema version 42 is newer than this program supports (version 41)");
  EXPECT_EQ(int_of(c, "PRAGMA user_version"), 42);
  // The file held no tables before, so a count of 0 shows that the refusal comes before any step
  // has created one.
  EXPECT_EQ(int_of(c, "SELECT count(*) FROM sqlite_master"), 0);
}

}  // namespace
}  // namespace quillmar::db
