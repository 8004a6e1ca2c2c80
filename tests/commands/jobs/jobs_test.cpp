// Jobs through their command bodies: the record, create with folder inheritance, update's
// keep-or-clear rule, the list orders and what a delete takes with it.

#include "commands/jobs/jobs.h"

#include <gtest/gtest.h>

#include <vector>

#include "commands/jobs/assignments.h"
#include "core/log.h"
#include "support/command_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

// Owned copy of one log call. The sink is handed string views, so target and message are copied
// here to stay readable after the call returns.
struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

// Runs the job commands against the fixture's database while every log line is recorded. `lines`
// grows through the whole test, so a test whose setup may log clears it just before the step it
// wants to check.
class JobsTest : public testing::CommandFixture {
 protected:
  // Organizations 1 and 2; categories 1, 2 of organization 1; subjects 1-3 of organization 1.
  void SetUp() override {
    // Organizations go in first because the other rows name them by id.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North'), (2, 'South');
INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'Red'), (2, 1, 'Blue');
INSERT INTO subjects (id, external_id, display_name, organization_id)
  VALUES (1, 'P-1', 'Ann', 1), (2, 'P-2', 'Bob', 1), (3, 'P-3', 'Cy', 1);
)SQL");
    // The level has to let Info through, since the inheritance lines expected below are logged at
    // that level.
    log::init("info", "never");
    // The sink captures `this`, so it must be taken out before the fixture object is destroyed.
    // TearDown does that.
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      lines.push_back({level, std::string(target), std::string(message)});
    });
  }
  void TearDown() override {
    // The sink goes first, so that nothing logged later reaches a destroyed fixture. The
    // process-wide log settings are then read from the environment again for the tests that
    // follow.
    log::set_sink(nullptr);
    log::init_from_env();
  }

  // Puts the job's fields under the `payload` key that the command reads, so a test writes just
  // the fields themselves.
  Json create(Json payload) {
    return ok(commands::cmd_jobs_create, "jobs_create", {{"payload", payload}});
  }
  // Uses the external id as the name too and returns the new row's id. Without a folder nothing is
  // inherited. With one, the create may copy rows from an earlier job of that folder and log it,
  // which tests using this for setup have to undo or clear.
  int64_t job(const std::string& ext, int64_t org, Json folder = nullptr) {
    return create({{"external_id", ext},
                   {"name", ext},
                   {"organization_id", org},
                   {"source_folder", folder}})["id"]
        .get<int64_t>();
  }
  // Returns the texts in the order they were logged and checks each line's target on the way. The
  // check is an EXPECT, so a wrong target fails the test but the full list still comes back.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      EXPECT_EQ(l.target, "quillmar_desktop_lib::commands::jobs");
      out.push_back(l.message);
    }
    return out;
  }

  std::vector<LogLine> lines;
};

TEST_F(JobsTest, CreateAnswersTheRecordWithItsDefaults) {
  // `created_at` is not a field a caller may set, yet the extra key does not get the payload
  // refused.
  Json j = create({{"external_id", "J-1"},
                   {"name", "Fall day"},
                   {"organization_id", 1},
                   {"shoot_date", "2026-09-14"},
                   {"created_at", "ignored"}});
  // Keys are gathered in iteration order and compared as a list, so the order of the record's
  // fields is checked along with their names.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "external_id", "name", "organization_id", "shoot_date",
                                      "status", "source_folder", "notes", "stamp_templates",
                                      "aws_enabled", "created_at", "updated_at", "completed_at"}));
  EXPECT_EQ(j["status"], "draft");
  EXPECT_EQ(j["aws_enabled"], false);
  EXPECT_TRUE(j["source_folder"].is_null());
  EXPECT_TRUE(j["completed_at"].is_null());
  // Reading the job back must give the very record that create answered, compared as a whole.
  EXPECT_EQ(ok(commands::cmd_jobs_get, "jobs_get", {{"id", j["id"]}}), j);
  // An id without a row answers null here, while jobs_update treats it as an error.
  EXPECT_TRUE(ok(commands::cmd_jobs_get, "jobs_get", {{"id", 999}}).is_null());
  EXPECT_TRUE(lines.empty()) << "no folder, no inheritance, no log line";

  // The same job ID is fine in another organization, refused in the same one.
  job("J-1", 2);
  // Organization 1 already holds J-1 from the first create, so the pair of organization and
  // external id would repeat.
  EXPECT_EQ(err(commands::cmd_jobs_create, "jobs_create",
                {{"payload", {{"external_id", "J-1"}, {"name", "x"}, {"organization_id", 1}}}}),
            "UNIQUE constraint failed: jobs.organization_id, jobs.external_id");
  // A folder is given on purpose: the insert is refused, so the inheritance step must not log
  // anything either.
  EXPECT_EQ(err(commands::cmd_jobs_create, "jobs_create",
                {{"payload",
                  {{"external_id", "J-9"},
                   {"name", "x"},
                   {"organization_id", 77},
                   {"source_folder", "/f"}}}}),
            "FOREIGN KEY constraint failed");
  // The two rows are J-1 of organization 1 and J-1 of organization 2. Neither refused create left
  // one behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 2);
  EXPECT_TRUE(lines.empty());
}

// Covers payloads that fail while being read, before the database is touched, and the positional
// form that is accepted.
TEST_F(JobsTest, PayloadsRefusedBeforeAnyWrite) {
  struct Case {
    Json payload;
    std::string error;
  };
  // Every refusal starts with the same text, so the cases list only what follows it.
  const std::string head = "invalid args `payload` for command `jobs_create`: ";
  // Numbers are not converted: 1.5 is not rounded and "1" is not parsed. Null does not count as a
  // missing field for a required number. An array is taken as the fields in order, so two elements
  // are too few, while a bare string is no form of the struct at all.
  std::vector<Case> cases = {
      {{{"name", "x"}, {"organization_id", 1}}, "missing field `external_id`"},
      {{{"external_id", "x"}, {"name", "x"}, {"organization_id", 1.5}},
       "invalid type: floating point `1.5`, expected i64"},
      {{{"external_id", "x"}, {"name", "x"}, {"organization_id", "1"}},
       "invalid type: string \"1\", expected i64"},
      {{{"external_id", "x"}, {"name", "x"}, {"organization_id", nullptr}},
       "invalid type: null, expected i64"},
      {Json::array({"x", "y"}), "invalid length 2, expected struct NewJob with 6 elements"},
      {"text", "invalid type: string \"text\", expected struct NewJob"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(commands::cmd_jobs_create, "jobs_create", {{"payload", c.payload}}),
              head + c.error)
        << c.payload.dump();
  }
  // The array form in declared order is accepted.
  Json j = create(Json::array({"J-A", "Array", 1, nullptr, "/a", "n"}));
  // The fifth and sixth elements land in `source_folder` and `notes`, which shows that position
  // alone decides the field.
  EXPECT_EQ(j["source_folder"], "/a");
  EXPECT_EQ(j["notes"], "n");
  // The single row is the array form's, so none of the refused payloads wrote anything.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
}

// Three jobs share a folder: the oldest has a roster and a kit, the middle one a kit only.
// The new job takes the roster of the oldest, the kit and switch of the middle one.
TEST_F(JobsTest, InheritsRosterAndKitFromEachHalfsOwnPriorJob) {
  // Both switch values are tried, because a copied "on" alone could also come from the oldest job.
  for (bool middle_switch : {false, true}) {
    SCOPED_TRACE(middle_switch ? "switch on" : "switch off");
    // Each pass starts without jobs and uses its own folder, so nothing from the first pass can be
    // inherited in the second.
    exec("DELETE FROM jobs");
    std::string folder = middle_switch ? "/shoots/on" : "/shoots/off";
    // First job of its folder, so it has nothing to inherit. Its roster and kit are written by
    // hand below.
    int64_t oldest = job("OLD" + folder, 1, folder);
    exec("INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) VALUES (" +
         std::to_string(oldest) + ", 1, 'a1', 'x'), (" + std::to_string(oldest) +
         ", 2, 'a2', NULL)");
    exec("INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (" + std::to_string(oldest) +
         ", 1, 1), (" + std::to_string(oldest) + ", 2, 2)");
    int64_t middle = job("MID" + folder, 1, folder);
    // Creating the middle job already inherited the oldest one's roster and kit. Both are removed
    // to leave it without a roster and with only the kit row added next.
    exec("DELETE FROM job_assignments WHERE job_id = " + std::to_string(middle));
    exec("DELETE FROM job_team_kit WHERE job_id = " + std::to_string(middle));
    // The colour 255 differs from the oldest job's 1 and 2, so the inherited value tells which job
    // it came from.
    exec("INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (" + std::to_string(middle) +
         ", 1, 255)");
    // Set by hand in both passes, overriding whatever the switch became while the middle job was
    // created.
    exec("UPDATE jobs SET team_color_filter_enabled = " + std::string(middle_switch ? "1" : "0") +
         " WHERE id = " + std::to_string(middle));
    // The oldest job had the switch on: only the kit's own prior job counts.
    exec("UPDATE jobs SET team_color_filter_enabled = 1 WHERE id = " + std::to_string(oldest));
    // The middle job's create logged its own inheritance. Only the lines of the next create are
    // wanted.
    lines.clear();

    // Another organization's job of the same folder inherits too (kept as written).
    int64_t fresh = job("NEW" + folder, 2, folder);
    std::string f = std::to_string(fresh);
    // Folds the roster into one text of subject=stamp/secondary, with '-' for NULL. The result
    // 1=a1/x 2=a2/- shows that the secondary code is copied and that a NULL stays NULL.
    EXPECT_EQ(text("SELECT group_concat(subject_id || '=' || stamp_value || '/' || "
                   "IFNULL(secondary_code, '-'), ' ') FROM (SELECT * FROM job_assignments WHERE "
                   "job_id = " +
                   f + " ORDER BY subject_id)"),
              "1=a1/x 2=a2/-");
    // One row only: the kit is taken whole from the middle job and not merged with the oldest
    // one's 1:1 and 2:2.
    EXPECT_EQ(text("SELECT group_concat(category_id || ':' || rgb) FROM job_team_kit WHERE job_id "
                   "= " +
                   f),
              "1:255");
    // The oldest job's switch is on in both passes, so the 0 of the first pass can only come from
    // the middle job.
    EXPECT_EQ(count("SELECT team_color_filter_enabled FROM jobs WHERE id = " + f),
              middle_switch ? 1 : 0);
    // The exact list also fixes the order, roster before kit, and each count is the number of rows
    // copied: two assignments, one colour.
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "jobs_create " + f +
                      ": inherited 2 roster assignment(s) from prior job for "
                      "folder " +
                      folder,
                  "jobs_create " + f +
                      ": inherited 1 team kit color(s) from prior job for folder " + folder}));
    EXPECT_EQ(lines[0].level, log::Level::Info);

    // The list by folder is exact text, newest first.
    Json listed =
        ok(commands::cmd_jobs_for_source_folder, "jobs_for_source_folder", {{"path", folder}});
    // An ASSERT, since the indexes below need three entries. The new job belongs to organization
    // 2, so this list is not limited to one organization.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], fresh);
    EXPECT_EQ(listed[2]["id"], oldest);
  }

  // Case and a trailing separator make other folders: nothing inherited, nothing logged.
  lines.clear();
  // The last pass left jobs in /shoots/on, so there is something to match by mistake. The three
  // names differ from it by case, by a trailing slash and by being a mere prefix.
  for (const char* other : {"/SHOOTS/ON", "/shoots/on/", "/shoots/o"}) {
    int64_t j = job(std::string("X") + other, 1, other);
    EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments WHERE job_id = " + std::to_string(j)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit WHERE job_id = " + std::to_string(j)), 0);
    // The folder lookup follows the same exact match and finds only the job just created.
    EXPECT_EQ(ok(commands::cmd_jobs_for_source_folder, "jobs_for_source_folder", {{"path", other}})
                  .size(),
              1u);
  }
  EXPECT_TRUE(lines.empty());
}

// The two halves of the inheritance fail separately: a kit that can't be copied costs neither the
// roster nor the new job.
TEST_F(JobsTest, AFailingHalfWarnsAndTheCreateStillSucceeds) {
  int64_t prior = job("P", 1, "/f");
  exec("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (" +
       std::to_string(prior) + ", 3, 's')");
  exec("INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (" + std::to_string(prior) +
       ", 1, 7)");
  // Makes each later kit insert fail with a known message. It has to come after the prior job's
  // kit row, which it would refuse as well.
  exec(
      "CREATE TRIGGER no_kit BEFORE INSERT ON job_team_kit BEGIN SELECT RAISE(FAIL, 'kit "
      "refused'); END");
  lines.clear();

  Json j = create(
      {{"external_id", "N"}, {"name", "N"}, {"organization_id", 1}, {"source_folder", "/f"}});
  std::string id = std::to_string(j["id"].get<int64_t>());
  // The roster was copied before the kit failed and stays in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments WHERE job_id = " + id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit WHERE job_id = " + id), 0);
  // The warning carries the trigger's own text, so the database's reason reaches the log.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"jobs_create " + id +
                                          ": inherited 1 roster assignment(s) from prior job for "
                                          "folder /f",
                                      "jobs_create " + id + ": kit inherit skipped: kit refused"}));
  EXPECT_EQ(lines[1].level, log::Level::Warn);
}

// An absent or null status or cloud switch keeps its stored value. The other optional fields are
// written as given, so leaving one out sets it to NULL.
TEST_F(JobsTest, UpdateKeepsStatusAndCloudSwitchAndClearsOtherOptionals) {
  int64_t id = job("J", 1, "/f");
  // Every field gets a value other than its default, so kept and cleared can be told apart. The
  // old `updated_at` makes the new time differ even if the test runs within one second.
  exec(
      "UPDATE jobs SET status = 'active', aws_enabled = 1, notes = 'n', stamp_templates = '{}', "
      "shoot_date = '2026-01-01', updated_at = '2000-01-01 00:00:00' WHERE id = " +
      std::to_string(id));
  // `extra` is laid over a payload holding just the required keys. The other members are what the
  // answer must then show.
  struct Case {
    const char* what;
    Json extra;
    const char* status;
    bool aws;
    Json notes;
    Json templates;
  };
  // The cases run in order on the same job, so each starts from what the one before stored. The
  // last expects "complete" and false because the third wrote them. An empty note stays an empty
  // string, and the template text "x{" is stored although it is not valid JSON.
  std::vector<Case> cases = {
      {"absent keeps status and switch, clears the rest", Json::object(), "active", true, nullptr,
       nullptr},
      {"nulls mean absent",
       {{"status", nullptr}, {"aws_enabled", nullptr}},
       "active",
       true,
       nullptr,
       nullptr},
      {"given values are written",
       {{"status", "complete"}, {"aws_enabled", false}, {"notes", ""}, {"stamp_templates", "x{"}},
       "complete",
       false,
       "",
       "x{"},
      {"the organization never changes",
       {{"organization_id", 2}},
       "complete",
       false,
       nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    // Every case sends J2 again: a job may keep its own external id without breaking the unique
    // rule.
    Json payload = {{"id", id}, {"external_id", "J2"}, {"name", "Renamed"}};
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) payload[it.key()] = it.value();
    Json j = ok(commands::cmd_jobs_update, "jobs_update", {{"payload", payload}});
    EXPECT_EQ(j["status"], c.status) << c.what;
    EXPECT_EQ(j["aws_enabled"], c.aws) << c.what;
    EXPECT_EQ(j["notes"], c.notes) << c.what;
    EXPECT_EQ(j["stamp_templates"], c.templates) << c.what;
    EXPECT_TRUE(j["shoot_date"].is_null()) << c.what;
    EXPECT_TRUE(j["source_folder"].is_null()) << c.what;
    EXPECT_EQ(j["organization_id"], 1) << c.what;
    EXPECT_EQ(j["name"], "Renamed") << c.what;
    EXPECT_NE(j["updated_at"], "2000-01-01 00:00:00") << c.what;
    // Setting the status to "complete" does not fill in a completion time.
    EXPECT_TRUE(j["completed_at"].is_null()) << c.what;
  }

  EXPECT_EQ(err(commands::cmd_jobs_update, "jobs_update",
                {{"payload", {{"id", 999}, {"external_id", "x"}, {"name", "x"}}}}),
            "Job 999 not found");
  job("TAKEN", 1);
  // Both columns are joined into one text, so a refused update that wrote either of them would
  // show.
  std::string before =
      text("SELECT external_id || name FROM jobs WHERE id = " + std::to_string(id));
  EXPECT_EQ(err(commands::cmd_jobs_update, "jobs_update",
                {{"payload", {{"id", id}, {"external_id", "TAKEN"}, {"name", "x"}}}}),
            "UNIQUE constraint failed: jobs.organization_id, jobs.external_id");
  EXPECT_EQ(text("SELECT external_id || name FROM jobs WHERE id = " + std::to_string(id)), before);
}

TEST_F(JobsTest, ListsSortByTheTextOfShootDateOrCreationTime) {
  // The sort text is the shoot date if there is one, otherwise the creation time, in descending
  // order. Job 3 leads with 2026-06-01, job 2 follows with 2026-05-01 08:00:00, then job 1 with
  // 2026-05-01, and job 4 comes last with 2019. Job 1's creation time in 2020 plays no part.
  exec(R"SQL(
INSERT INTO jobs (id, external_id, name, organization_id, shoot_date, created_at) VALUES
  (1, 'bare-day', 'a', 1, '2026-05-01', '2020-01-01 00:00:00'),
  (2, 'no-date', 'b', 1, NULL, '2026-05-01 08:00:00'),
  (3, 'later', 'c', 2, '2026-06-01', '2020-01-01 00:00:00'),
  (4, 'early', 'd', 1, NULL, '2019-01-01 00:00:00');
)SQL");
  // Reduces a list to its ids, so the comparison is about order and membership only.
  auto ids = [](const Json& list) {
    std::vector<int64_t> out;
    for (const auto& j : list) out.push_back(j["id"].get<int64_t>());
    return out;
  };
  // The creation time (a day and a time) is the longer text and sorts above the bare day.
  EXPECT_EQ(ids(ok(commands::cmd_jobs_list, "jobs_list", Json::object())),
            (std::vector<int64_t>{3, 2, 1, 4}));
  // Same order as above with job 3 left out, since it belongs to organization 2.
  EXPECT_EQ(ids(ok(commands::cmd_jobs_list_by_org, "jobs_list_by_org", {{"organizationId", 1}})),
            (std::vector<int64_t>{2, 1, 4}));
  EXPECT_TRUE(
      ok(commands::cmd_jobs_list_by_org, "jobs_list_by_org", {{"organizationId", 99}}).empty());
}

TEST_F(JobsTest, DeleteTakesPhotosDetectionsAndAssignmentsAndKeepsSamples) {
  // Job 2 mirrors job 1 in the tables checked for one remaining row, so a delete that reached too
  // far would show as well as one that stopped short. The samples with colours 5 and 6 point at
  // the detections of job 1 and job 2.
  exec(R"SQL(
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'gone', 1), (2, 'J2', 'kept', 1);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a'), (2, 1, 'a');
INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 5);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/a.jpg'), (2, 2, '/b.jpg');
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) VALUES
  (1, 1, 0, 0, 1, 1, x'00'), (2, 2, 0, 0, 1, 1, x'00');
INSERT INTO photo_subjects (photo_id, subject_id) VALUES (1, 1), (2, 1);
INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (1, 'Ann');
INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id) VALUES (1, 5, 1), (1, 6, 2);
INSERT INTO match_shadow_log (job_id, photo_id) VALUES (1, 1);
)SQL");
  EXPECT_TRUE(ok(commands::cmd_jobs_delete, "jobs_delete", {{"id", 1}}).is_null());
  // The row is already gone, and deleting it again still answers null instead of an error.
  EXPECT_TRUE(ok(commands::cmd_jobs_delete, "jobs_delete", {{"id", 1}}).is_null());
  EXPECT_EQ(text("SELECT group_concat(id) FROM jobs"), "2");
  // The one row left in each table is job 2's.
  for (const char* table : {"job_assignments", "job_photos", "face_detections", "photo_subjects"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  // Only job 1 had kit and name rows, so these two tables end up empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_persons"), 0);
  // Sample 5 outlives its detection and just loses the link, while sample 6 still points at
  // detection 2.
  EXPECT_EQ(text("SELECT group_concat(color_rgb || ':' || IFNULL(face_detection_id, '-'), ' ') "
                 "FROM category_color_samples"),
            "5:- 6:2");
  // The shadow log row stays although both the job and the photo it names are gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_shadow_log WHERE job_id = 1"), 1);
}

}  // namespace
}  // namespace quillmar
