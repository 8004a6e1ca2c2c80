// The schema a fresh database ends with: it is the stored file format, so every table, column
// (in order), index and seed is checked.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "db/files_to_delete.h"
#include "db/orphan_watch.h"
#include "db/pool.h"
#include "db/read_indexes.h"
#include "db/text_search_index.h"
#include "support/test_db.h"

namespace quillmar::db {
namespace {

using testing::TestDb;

// Reads the first column of each row as text. A failed query fails the test before the empty list
// is returned, so a check that expects an empty list, such as the one on foreign_key_check, cannot
// pass because its query broke.
std::vector<std::string> strings(Connection& c, const char* sql) {
  auto rows = c.query_all(sql, [](Statement& s) { return s.text(0); });
  EXPECT_TRUE(rows) << rows.error().chain();
  return rows ? *rows : std::vector<std::string>{};
}

// Joins the column names with single spaces in the order of the table's declaration, where columns
// added later come last. For settings this gives "key value". A table that does not exist has no
// rows here, so the result is empty and matches no entry of kColumns.
std::string columns_of(Connection& c, const std::string& table) {
  std::string out;
  for (auto& name : strings(c, ("SELECT name FROM pragma_table_info('" + table + "')").c_str()))
    out += (out.empty() ? "" : " ") + name;
  return out;
}

// The whole string is compared, so a column that is moved, renamed or added fails the test just
// like one that is gone. Types, defaults and constraints are not covered by it; the tests further
// down check some of those.
const std::map<std::string, std::string> kColumns = {
    {"organizations", "id name org_type notes stamp_templates created_at updated_at"},
    {"subjects",
     "id external_id display_name organization_id grade_or_year team_or_group is_staff notes "
     "created_at updated_at category_id subcategory_id thumbnail_path jersey_number "
     "aws_external_id"},
    {"face_embeddings",
     "id subject_id embedding source_image_path quality_score created_at model_version"},
    {"jobs",
     "id external_id name organization_id shoot_date status source_folder notes stamp_templates "
     "created_at updated_at completed_at aws_enabled cascade_aws_calls_made "
     "cascade_aws_calls_skipped_high cascade_aws_calls_skipped_low cascade_high_threshold "
     "cascade_low_threshold cascade_apple_vision_ocr_hits team_color_filter_enabled"},
    {"job_assignments", "id job_id subject_id stamp_value secondary_code created_at"},
    {"job_photos",
     "id job_id file_path file_hash detected_subject_id match_confidence stamped_values status "
     "error_message processed_at ocr_miss_visible_jersey excluded_from_calibration"},
    {"api_usage", "id call_type count cost_cents synced created_at"},
    {"settings", "key value"},
    {"photo_subjects", "id photo_id subject_id confidence source created_at"},
    {"face_detections",
     "id photo_id bbox_x bbox_y bbox_w bbox_h embedding quality matched_subject_id "
     "match_confidence match_source created_at ocr_number engine match_source_cascade "
     "aws_person_subject_id aws_similarity aws_external_id adaface_top_similarity "
     "ocr_miss_visible_jersey excluded_from_calibration confirmed_at confirmed_threshold"},
    {"categories", "id organization_id name description sort_order created_at updated_at"},
    {"subcategories",
     "id category_id name display_name description sort_order created_at updated_at"},
    {"aws_face_mappings", "id aws_face_id aws_external_id subject_id indexed_at"},
    {"aws_api_calls", "id operation cost_estimate job_id timestamp"},
    {"photo_ratings", "file_path rating color_label updated_at"},
    {"rosters",
     "id name template_id league teams_json source_kind source_file auto_update last_fetched_at "
     "created_at updated_at column_count columns_config_json shortcode_structure "
     "shortcode_codes_json coach_code staff_code mlb_coach_position_based "
     "mlb_coach_number_based"},
    {"roster_team_settings", "id roster_id team_name prefix suffix sort_index"},
    {"roster_rows",
     "id roster_id shortcode first_name last_name full_name jersey position team conf league "
     "prefix suffix custom_json sort_index"},
    {"folder_roster_bindings", "folder_path roster_id cascade created_at updated_at"},
    {"roster_code_sets",
     "id name column_count description source source_file sort_index created_at updated_at"},
    {"roster_code_set_rows", "id set_id code col_b col_c col_d col_e col_f sort_index"},
    {"template_code_set_assignments", "id template_id set_id sort_index created_at"},
    {"folder_template_defaults", "folder_path template_id created_at updated_at"},
    {"roster_templates",
     "id name description league team_count column_count columns_config_json "
     "shortcode_structure shortcode_codes_json coach_code staff_code mlb_coach_position_based "
     "mlb_coach_number_based default_teams_json created_at updated_at"},
    {"roster_code_set_assignments", "id roster_id set_id sort_index created_at"},
    {"ftp_destinations",
     "id name host port username remote_path max_long_edge jpeg_quality embed_metadata "
     "password_present last_tested_at last_test_ok last_test_error sort_index created_at "
     "updated_at watermark_image_path watermark_position watermark_opacity watermark_scale_pct "
     "secure"},
    {"ftp_sends",
     "id destination_id destination_name destination_host file_count success_count "
     "failure_count total_bytes status error file_paths_json started_at finished_at "
     "outcomes_json"},
    {"photo_index",
     "file_path mtime file_size capture_at persons_lc keywords_lc title_lc headline_lc "
     "description_lc persons keywords title headline description indexed_at"},
    {"photo_index_roots", "root_path last_indexed_at photo_count"},
    {"photo_crops", "file_path crop_x crop_y crop_w crop_h rotation_deg updated_at"},
    {"category_color_samples", "id category_id color_rgb face_detection_id source sampled_at"},
    {"photo_iptc_persons", "id photo_id iptc_name resolved_subject_id created_at"},
    {"match_shadow_log",
     "id job_id photo_id detection_id old_subject_id old_score old_source old_embedding_id "
     "new_subject_id new_score new_source agree created_at"},
    {"job_team_kit", "id job_id category_id rgb created_at"},
    {"cat_volumes", "id volume_uuid label mount_path total_bytes last_seen_at created_at"},
    {"cat_assets",
     "id content_hash capture_at width height rating color_label keywords people created_at "
     "updated_at"},
    {"cat_file_instances", "id asset_id volume_id rel_path filename bytes role verified_at"},
    {"cat_derivatives", "id asset_id kind file_path bytes created_at gen_dim gen_quality"},
};

// Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have names starting
// with sqlite_ and are filtered out, so they do not belong here. The ones the program adds at open
// go into own_indexes.
const std::set<std::string> kIndexes = {"idx_subjects_org",
                                        "idx_embeddings_subject",
                                        "idx_jobs_org",
                                        "idx_jobs_status",
                                        "idx_assignments_job",
                                        "idx_assignments_subject",
                                        "idx_photos_job",
                                        "idx_photos_status",
                                        "idx_photos_hash",
                                        "idx_photo_subjects_photo",
                                        "idx_photo_subjects_subject",
                                        "idx_face_detections_photo",
                                        "idx_face_detections_subject",
                                        "idx_face_detections_status",
                                        "idx_categories_org",
                                        "idx_subcategories_cat",
                                        "idx_subjects_category",
                                        "idx_subjects_subcategory",
                                        "idx_subjects_jersey_number",
                                        "idx_subjects_aws_external_id",
                                        "idx_aws_face_mappings_subject",
                                        "idx_aws_face_mappings_external_id",
                                        "idx_aws_api_calls_timestamp",
                                        "idx_photo_ratings_rating",
                                        "idx_photo_ratings_color",
                                        "idx_roster_templates_name",
                                        "idx_rosters_template",
                                        "idx_roster_team_settings_roster",
                                        "idx_roster_rows_roster",
                                        "idx_roster_rows_team",
                                        "idx_folder_roster_bindings_roster",
                                        "idx_roster_code_sets_source",
                                        "idx_roster_code_set_rows_set",
                                        "idx_template_code_set_assignments_template",
                                        "idx_template_code_set_assignments_set",
                                        "idx_folder_template_defaults_template",
                                        "idx_roster_code_set_assignments_roster",
                                        "idx_roster_code_set_assignments_set",
                                        "idx_ftp_sends_destination",
                                        "idx_ftp_sends_started",
                                        "idx_photo_index_capture_at",
                                        "idx_photo_index_mtime",
                                        "idx_color_samples_category",
                                        "idx_color_samples_sampled_at",
                                        "idx_face_detections_match_source_cascade",
                                        "idx_face_embeddings_model_version",
                                        "idx_photo_iptc_persons_photo",
                                        "idx_photo_iptc_persons_subject",
                                        "idx_subjects_unique_ext_id",
                                        "idx_shadow_job",
                                        "idx_shadow_photo",
                                        "idx_job_team_kit_job",
                                        "idx_cat_assets_capture",
                                        "idx_cat_instances_asset",
                                        "idx_cat_instances_volume",
                                        "idx_cat_instances_filename",
                                        "idx_cat_instances_asset_volume_path"};

// Names found in sqlite_master are compared with the expected ones as whole sets, so an extra
// table or index fails as a missing one does. A schema change needs its entry here along with the
// new version number.
TEST(Schema, FreshDatabaseHasExactlyTheTablesColumnsAndIndexes) {
  TestDb db;
  auto w = db.pool().writer();
  auto version = w->query_one("PRAGMA user_version", [](Statement& s) { return s.int64(0); });
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, 41);

  std::set<std::string> tables;
  // LIKE takes a bare underscore for any character, so it is escaped; otherwise a table called
  // sqlitex would drop out of the check unnoticed. SQLite's own tables are left out here.
  for (auto& t : strings(*w,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                         "LIKE 'sqlite\\_%' ESCAPE '\\'"))
    tables.insert(t);
  std::set<std::string> expected_tables;
  for (auto& [table, columns] : kColumns) {
    expected_tables.insert(table);
    EXPECT_EQ(columns_of(*w, table), columns) << table;
  }
  // The catalogue generations and the text search index's tables, made at open beside the
  // schema.
  EXPECT_EQ(columns_of(*w, "extra_cat_generation"), "id files totals");
  expected_tables.insert("extra_cat_generation");
  // These names come from constants in the headers, so renaming a table there does not fail this
  // test. What is checked is that each listed table exists.
  for (auto table : kTextSearchTables) expected_tables.emplace(table);
  // The sweeps' orphan candidates.
  expected_tables.emplace(kOrphanWatchTable);
  // The derivative files whose rows are gone, until their files are.
  EXPECT_EQ(columns_of(*w, std::string(kFilesToDeleteTable)), "id file_path");
  expected_tables.emplace(kFilesToDeleteTable);
  EXPECT_EQ(tables, expected_tables);
  // The 41 is made up of the 38 tables in kColumns plus extra_cat_generation, the orphan
  // candidates and the files to delete; it is not the schema version. Equal names would merge in
  // the expected set unnoticed, but this count would then be off.
  EXPECT_EQ(tables.size(), 41u + kTextSearchTables.size());

  std::set<std::string> indexes;
  for (auto& i : strings(*w,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT "
                         "LIKE 'sqlite\\_%' ESCAPE '\\'"))
    indexes.insert(i);
  // The program's own additions for catalogue reads, job scans and subject deletes, made at
  // open beside the schema.
  const std::set<std::string> own_indexes = {
      "idx_extra_cat_assets_page_order",      "idx_extra_cat_instances_filename_asset",
      "idx_extra_cat_assets_manifest",        "idx_extra_cat_instances_volume_path",
      "idx_extra_cat_instances_top_folder",   "idx_extra_cat_derivatives_bytes",
      "idx_extra_cat_instances_asset_role",   "idx_extra_cat_derivatives_asset_kind",
      "idx_extra_job_photos_job_path",        "idx_extra_face_detections_aws_person",
      "idx_extra_job_photos_detected_subject"};
  std::set<std::string> listed;
  for (const auto& index : kReadIndexes) listed.emplace(index.name);
  // An index added to or dropped from kReadIndexes fails here until the list written out above is
  // changed as well.
  EXPECT_EQ(listed, own_indexes);
  std::set<std::string> expected_indexes = kIndexes;
  expected_indexes.insert(own_indexes.begin(), own_indexes.end());
  expected_indexes.emplace(kJunkNameIndex);
  EXPECT_EQ(indexes, expected_indexes);
  // The filters above hide names starting with sqlite_, so the statistics table needs its own
  // query. Only sqlite_stat1 may be there, the table ANALYZE fills for the planner; a further
  // sqlite_stat table beside it fails the test.
  EXPECT_EQ(strings(*w,
                    "SELECT name FROM sqlite_master WHERE name LIKE 'sqlite\\_stat%' "
                    "ESCAPE '\\'"),
            std::vector<std::string>{"sqlite_stat1"});
  EXPECT_TRUE(strings(*w, "PRAGMA foreign_key_check").empty());
}

// Deleting a row of a table that others refer to must find the referring rows by an index: a
// table scan there runs once per deleted row, which made bulk deletes take minutes on a season
// of detections.
TEST(Schema, DeletesReachReferringRowsByIndex) {
  TestDb db;
  auto w = db.pool().writer();
  // Other tables hold foreign keys to each of these. With foreign keys on, the delete also has to
  // look for referring rows, and those lookups appear in the plan beside the search for the
  // deleted row itself.
  for (const char* parent : {"subjects", "job_photos", "jobs", "organizations"}) {
    // The delete is planned and not run, so the tables may be empty and no row with id 1 is
    // needed.
    auto lines =
        w->query_all(std::string("EXPLAIN QUERY PLAN DELETE FROM ") + parent + " WHERE id = 1",
                     [](Statement& s) { return s.text(3); });
    ASSERT_TRUE(lines) << lines.error().chain();
    std::string plan;
    for (auto& line : *lines) plan += line + "\n";
    // Any SCAN fails, even one over an index, since that too would read a whole index for each
    // deleted row. A lookup by key shows as SEARCH.
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << parent << ":\n" << plan;
  }
}

TEST(Schema, SeededSettingsAreTheTenRows) {
  TestDb db;
  auto w = db.pool().writer();
  // The rows come sorted by key, so the expected list has to keep that order. Reading the value as
  // an optional keeps NULL apart from text.
  auto rows = w->query_all("SELECT key, value FROM settings ORDER BY key",
                           [](Statement& s) { return std::pair(s.text(0), s.opt_text(1)); });
  ASSERT_TRUE(rows);
  using Row = std::pair<std::string, std::optional<std::string>>;
  // Values are compared as stored text, so 0.70 and 0.7 would differ. The template setting is
  // split up here, but its pieces join into a single line of JSON whose spacing and key order have
  // to match exactly.
  std::vector<Row> expected = {
      {"auto_stamp_threshold", "0.85"},
      {"candidate_noise_floor", "0.30"},
      {"default_stamp_templates",
       R"({"version":1,"joiner":"; ","fields":[)"
       R"({"target":"UserComment","template":"{event_id}","enabled":true},)"
       R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
       R"({"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},)"
       R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})"},
      {"detect_status", "idle"},
      {"detection_quality_threshold", "0.70"},
      {"inference_mode", "auto"},
      {"match_threshold", "0.65"},
      {"min_bbox_pct_of_largest", "0.6"},
      {"vps_api_key", ""},
      {"vps_base_url", "https://api.harrowick.com"},
  };
  // Comparing the whole vector makes an eleventh row, a missing row and a changed value fail
  // alike. The pool tests also build on these ten rows: they count 10, and 11 after one insert.
  EXPECT_EQ(*rows, expected);
}

// Constraints the rest of the system relies on, each as statements on a fresh database with
// foreign keys on: the last statement either succeeds or fails with the given text.
struct ConstraintCase {
  const char* name;
  // Has to succeed. It puts in the parent rows the statement refers to, so that the failure seen
  // is the one under test and not a missing parent.
  const char* setup;
  // Counts as one unit: when a later row of an insert breaks a rule, SQLite undoes the earlier
  // rows of that insert too.
  const char* statement;
  // Compared in full, so it depends on SQLite's wording and on the text of the declared CHECK
  // expression.
  const char* error;  // empty: must succeed
};

// Several cases come in pairs that differ in one point: templates refuse a column count of 7 while
// rosters take it, and code set names ignore case while the codes inside a set keep it. Changing
// one side of such a pair must not change the other.
TEST(Schema, ConstraintsHoldAsDeclared) {
  const char* kOrgs =
      "INSERT INTO organizations (id, name) VALUES (1, 'Org');"
      "INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'A'), (2, 1, 'B');";
  // The cases on person ids turn on NULL. A plain UNIQUE index treats two NULLs as distinct, so p1
  // twice without a category would pass there; the expected error names the index instead of
  // columns, as SQLite does for an index on expressions. The aws ids follow the plain rule: two
  // NULLs stand side by side, two equal values conflict. In the kit colour case 255, 0 and 255 for
  // one job and category fail on the third row, which repeats the first.
  const ConstraintCase cases[] = {
      {"template team_count over 4", "",
       "INSERT INTO roster_templates (name, team_count) VALUES ('t', 5)",
       "CHECK constraint failed: team_count BETWEEN 1 AND 4"},
      {"template column_count over 6", "",
       "INSERT INTO roster_templates (name, column_count) VALUES ('t', 7)",
       "CHECK constraint failed: column_count BETWEEN 2 AND 6"},
      {"template shortcode structure", "",
       "INSERT INTO roster_templates (name, shortcode_structure) VALUES ('t', 'middle')",
       "CHECK constraint failed: shortcode_structure IN ('none', 'prefix', 'suffix')"},
      {"rosters take the same values unchecked", "",
       "INSERT INTO rosters (name, column_count, shortcode_structure) VALUES ('r', 7, 'middle')",
       ""},
      {"roster source kind", "", "INSERT INTO rosters (name, source_kind) VALUES ('r', 'web')",
       "CHECK constraint failed: source_kind IN ('ostvik', 'detached_ostvik', 'tsv', 'xlsx', "
       "'blank')"},
      {"code set names ignore case", "INSERT INTO roster_code_sets (name) VALUES ('Teams');",
       "INSERT INTO roster_code_sets (name) VALUES ('TEAMS')",
       "UNIQUE constraint failed: roster_code_sets.name"},
      {"code set row codes keep case",
       "INSERT INTO roster_code_sets (id, name) VALUES (1, 's');"
       "INSERT INTO roster_code_set_rows (set_id, code) VALUES (1, 'ab');",
       "INSERT INTO roster_code_set_rows (set_id, code) VALUES (1, 'AB')", ""},
      {"person id once per category pair", kOrgs,
       "INSERT INTO subjects (external_id, display_name, organization_id, category_id) VALUES "
       "('p1', 'A', 1, 1), ('p1', 'B', 1, 2)",
       ""},
      {"person id without category is unique", kOrgs,
       "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
       "('p1', 'A', 1), ('p1', 'B', 1)",
       "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'"},
      {"null aws ids never conflict", kOrgs,
       "INSERT INTO subjects (external_id, display_name, organization_id) VALUES "
       "('p1', 'A', 1), ('p2', 'B', 1)",
       ""},
      {"equal aws ids conflict", kOrgs,
       "INSERT INTO subjects (external_id, display_name, organization_id, aws_external_id) "
       "VALUES ('p1', 'A', 1, 'u'), ('p2', 'B', 1, 'u')",
       "UNIQUE constraint failed: subjects.aws_external_id"},
      {"assigned subject cannot be deleted",
       "INSERT INTO organizations (id, name) VALUES (1, 'Org');"
       "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
       "(1, 'p', 'P', 1);"
       "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'J', 1);"
       "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'x');",
       "DELETE FROM subjects WHERE id = 1", "FOREIGN KEY constraint failed"},
      {"subject needs its organization", "",
       "INSERT INTO subjects (external_id, display_name, organization_id) VALUES ('p', 'P', 9)",
       "FOREIGN KEY constraint failed"},
      {"kit colour once per team", kOrgs,
       "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'J', 1);"
       "INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 255), (1, 1, 0), "
       "(1, 1, 255)",
       "UNIQUE constraint failed: job_team_kit.job_id, job_team_kit.category_id, "
       "job_team_kit.rgb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case lets all of them use ids such as 1 and keeps the rows of one
    // case away from the next.
    TestDb db;
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec(c.setup)) << w->error().outermost();
    // The pool's writer has foreign keys on, which the foreign key cases need: with them off,
    // deleting the assigned subject would succeed.
    auto done = w->exec(c.statement);
    // The first character decides whether success is expected. In the other branch an unexpected
    // success is turned into an empty text, so the comparison fails and prints the message that
    // was wanted.
    if (*c.error == 0)
      EXPECT_TRUE(done) << done.error().chain();
    else
      EXPECT_EQ(done ? "" : done.error().outermost(), c.error);
  }
}

// Builds a small tree of rows and then cuts it from different ends. The order of the deletes
// matters, because the colour sample has to outlive its detection before its end with the category
// can be seen.
TEST(Schema, CascadesAndDefaultsOnAFreshDatabase) {
  TestDb db;
  auto w = db.pool().writer();
  // Columns with a default are left out: the job names no thresholds and the crop gives only its
  // path, so the checks below read what the schema fills in.
  ASSERT_TRUE(w->exec(R"SQL(
    INSERT INTO organizations (id, name) VALUES (1, 'Org');
    INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'A');
    INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'p', 'P', 1);
    INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'j', 'J', 1);
    INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/a.jpg');
    INSERT INTO photo_subjects (photo_id, subject_id) VALUES (1, 1);
    INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding)
        VALUES (1, 1, 0, 0, 1, 1, x'00');
    INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id)
        VALUES (1, 255, 1);
    INSERT INTO ftp_destinations (id, name, host) VALUES (1, 'd', 'h');
    INSERT INTO ftp_sends (destination_id, destination_name, destination_host) VALUES (1, 'd', 'h');
    INSERT INTO photo_crops (file_path) VALUES ('/a.jpg');
  )SQL"))
      << w->error().outermost();
  // A failed query gives -1, which is neither the 0 nor the 1 the callers expect, so the
  // comparison at the call fails.
  auto count = [&](const char* sql) {
    auto v = w->query_one(sql, [](Statement& s) { return s.int64(0); });
    return v ? *v : -1;
  };
  // A condition in SQL gives 1 when it holds and 0 when it does not, so one number answers for
  // both columns of the single job.
  EXPECT_EQ(count("SELECT cascade_high_threshold = 0.40 AND cascade_low_threshold = 0.30 "
                  "FROM jobs"),
            1);
  EXPECT_EQ(count("SELECT crop_x = 0 AND crop_y = 0 AND crop_w = 1 AND crop_h = 1 AND "
                  "rotation_deg = 0 FROM photo_crops"),
            1);

  // The sample keeps its row and loses only the link to the detection. The count of 1 shows both
  // at once; a cascade would give 0.
  ASSERT_TRUE(w->exec("DELETE FROM face_detections"));
  EXPECT_EQ(count("SELECT count(*) FROM category_color_samples WHERE face_detection_id IS NULL"),
            1);
  // The record of a send outlives its destination: the id becomes NULL, while the name, stored in
  // the row itself, stays readable.
  ASSERT_TRUE(w->exec("DELETE FROM ftp_destinations"));
  EXPECT_EQ(count("SELECT count(*) FROM ftp_sends WHERE destination_id IS NULL AND "
                  "destination_name = 'd'"),
            1);
  // One statement reaches two levels down: the photo goes with its job, and the row in
  // photo_subjects goes with the photo.
  ASSERT_TRUE(w->exec("DELETE FROM jobs"));
  EXPECT_EQ(count("SELECT count(*) FROM job_photos"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM photo_subjects"), 0);
  // The sample still counted as 1 after its detection was deleted now goes with its category. Had
  // it gone earlier, a count of 0 here would prove nothing.
  ASSERT_TRUE(w->exec("DELETE FROM categories"));
  EXPECT_EQ(count("SELECT count(*) FROM category_color_samples"), 0);
}

}  // namespace
}  // namespace quillmar::db
