// Job assignments through their command bodies: single writes, the list, and the bulk create
// with its per-item outcomes inside one transaction.

#include "commands/jobs/assignments.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/command_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

// The tests count on an empty job_assignments table at the start; the setup adds only the rows
// that assignments refer to.
class AssignmentsTest : public testing::CommandFixture {
 protected:
  // Job 1 of organization 1 and job 2 of organization 2; subjects 1-4 (4 in organization 2).
  void SetUp() override {
    // Organizations go in first because subjects and jobs point to them. The lower-case 'bea'
    // among capitalized names is there for the list's sort order.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North'), (2, 'South');
INSERT INTO subjects (id, external_id, display_name, organization_id)
  VALUES (1, 'P-1', 'bea', 1), (2, 'P-2', 'Ann', 1), (3, 'P-3', 'Cy', 1), (4, 'S-1', 'Dee', 2);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'North', 1), (2, 'J2', 'South', 2);
)SQL");
  }
  // The values are taken as Json so that a test can pass a wrong type, such as 1.5 or "2", and see
  // it refused.
  Json item(Json job, Json subject, Json stamp, Json secondary = nullptr) {
    return {{"job_id", job},
            {"subject_id", subject},
            {"stamp_value", stamp},
            {"secondary_code", secondary}};
  }
  // The whole table as one line in order of creation, for example "1/3=kept 1/2=b" for two rows.
  // The secondary code is left out, so it has to be checked on the returned object.
  std::string stored() {
    return text(
        "SELECT group_concat(job_id || '/' || subject_id || '=' || stamp_value, ' ') FROM "
        "(SELECT * FROM job_assignments ORDER BY id)");
  }
};

// One set of rows runs through the whole test: the list, the refusals, the updates and the deletes
// each build on what the steps before left, so their order matters.
TEST_F(AssignmentsTest, CreateUpdateDeleteAndList) {
  Json a = ok(commands::cmd_assignments_create, "assignments_create",
              {{"payload", item(1, 1, "", "S")}});
  std::vector<std::string> keys;
  // Collected in the order in which they are emitted, so the comparison fixes the order of the
  // members as well as their names.
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "job_id", "subject_id", "stamp_value",
                                            "secondary_code", "created_at"}));
  // An empty stamp value is a real value and not a missing one: it is stored and later blocks a
  // second empty value in the same job.
  EXPECT_EQ(a["stamp_value"], "");
  EXPECT_EQ(a["secondary_code"], "S");
  // A subject of another organization may join the job.
  ok(cmd_assignments_create, "assignments_create",
     {{"payload", Json::array({1, 4, " d ", nullptr})}});
  ok(cmd_assignments_create, "assignments_create", {{"payload", item(1, 2, "b")}});

  Json list =
      ok(commands::cmd_assignments_list_for_job, "assignments_list_for_job", {{"jobId", 1}});
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r["subject_display_name"].get<std::string>());
  // Sorted by name without regard to case. Byte order would give Ann, Dee, bea, and the order of
  // creation bea, Dee, Ann.
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "bea", "Dee"}));
  // The blanks around the value come back untrimmed.
  EXPECT_EQ(list[2]["stamp_value"], " d ");
  EXPECT_EQ(list[2]["subject_external_id"], "S-1");
  EXPECT_FALSE(list[0].contains("created_at"));
  // An unknown job gives an empty list and no error.
  EXPECT_TRUE(ok(cmd_assignments_list_for_job, "assignments_list_for_job", {{"jobId", 9}}).empty());

  struct Refusal {
    Json payload;
    std::string error;
  };
  // The first four reach the database and fail on a constraint there; the last three fail while
  // the payload is bound. The third element group of the unique rule is per job: subject 3 is new
  // to job 1, but the empty stamp value already belongs to subject 1.
  std::vector<Refusal> refusals = {
      {item(1, 1, "other"),
       "UNIQUE constraint failed: job_assignments.job_id, job_assignments.subject_id"},
      {item(1, 3, ""),
       "UNIQUE constraint failed: job_assignments.job_id, job_assignments.stamp_value"},
      {item(1, 99, "z"), "FOREIGN KEY constraint failed"},
      {item(99, 3, "z"), "FOREIGN KEY constraint failed"},
      {item(1.5, 3, "z"),
       "invalid args `payload` for command `assignments_create`: invalid type: floating point "
       "`1.5`, expected i64"},
      {{{"job_id", 1}, {"subject_id", 3}},
       "invalid args `payload` for command `assignments_create`: missing field `stamp_value`"},
      {Json::array({1, 3, "z"}),
       "invalid args `payload` for command `assignments_create`: invalid length 3, expected "
       "struct NewAssignment with 4 elements"},
  };
  // Taken before the refusals and compared after them, to show that none left a row behind.
  std::string before = stored();
  for (const auto& r : refusals)
    EXPECT_EQ(err(cmd_assignments_create, "assignments_create", {{"payload", r.payload}}), r.error)
        << r.payload.dump();
  EXPECT_EQ(stored(), before);

  // Update writes both values: a missing secondary code clears it.
  Json u = ok(commands::cmd_assignments_update, "assignments_update",
              {{"payload", {{"id", a["id"]}, {"stamp_value", "new"}}}});
  EXPECT_EQ(u["stamp_value"], "new");
  EXPECT_TRUE(u["secondary_code"].is_null());
  EXPECT_EQ(u["created_at"], a["created_at"]);
  // The value "b" is held by subject 2 in the same job, so the unique rule applies to updates too.
  EXPECT_EQ(err(cmd_assignments_update, "assignments_update",
                {{"payload", {{"id", a["id"]}, {"stamp_value", "b"}}}}),
            "UNIQUE constraint failed: job_assignments.job_id, job_assignments.stamp_value");
  // Updating an unknown id is an error, while deleting one below succeeds and answers null.
  EXPECT_EQ(err(cmd_assignments_update, "assignments_update",
                {{"payload", {{"id", 4242}, {"stamp_value", "x"}}}}),
            "Assignment 4242 not found after update");
  // The two refused updates left no trace. The double space is the stored trailing blank of " d "
  // followed by the separator.
  EXPECT_EQ(stored(), "1/1=new 1/4= d  1/2=b");

  EXPECT_TRUE(
      ok(commands::cmd_assignments_delete, "assignments_delete", {{"id", a["id"]}}).is_null());
  EXPECT_TRUE(ok(commands::cmd_assignments_delete, "assignments_delete", {{"id", 4242}}).is_null());
  EXPECT_EQ(stored(), "1/4= d  1/2=b");
}

TEST_F(AssignmentsTest, BulkOutcomesPerItem) {
  // This row outlives every case. It shows that a bulk create neither overwrites nor removes what
  // was there.
  exec("INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 3, 'kept')");
  // The errors are pairs of subject id and message, in the order of the items.
  struct Case {
    const char* what;
    int64_t job;
    Json items;
    uint64_t created, skipped;
    std::vector<std::pair<int64_t, std::string>> errors;
    std::string stored;
  };
  const std::string fk = "FOREIGN KEY constraint failed";
  // A job and subject pair that already exists is skipped, while a stamp value taken by another
  // subject is an error. In the third case the first item is created, the second repeats its
  // subject and the third meets the kept row, giving 1 created and 2 skipped, with "a" and "kept"
  // unchanged. In the last case each item fails by itself and the call still succeeds.
  std::vector<Case> cases = {
      {"empty list", 1, Json::array(), 0, 0, {}, "1/3=kept"},
      {"scope mismatch, others go on",
       1,
       Json::array({item(2, 1, "a"), item(1, 2, "b")}),
       1,
       0,
       {{1, "subject 1 carries job_id 2 but bulk is scoped to 1"}},
       "1/3=kept 1/2=b"},
      {"one subject twice, and one already there with another value",
       1,
       Json::array({item(1, 1, "a"), item(1, 1, "a2"), item(1, 3, "changed")}),
       1,
       2,
       {},
       "1/3=kept 1/1=a"},
      {"a stamp value clash",
       2,
       Json::array({item(2, 1, "same"), item(2, 2, "same")}),
       1,
       0,
       {{2, "UNIQUE constraint failed: job_assignments.job_id, job_assignments.stamp_value"}},
       "1/3=kept 2/1=same"},
      {"a job that does not exist",
       9,
       Json::array({item(9, 1, "a"), item(9, 2, "b")}),
       0,
       0,
       {{1, fk}, {2, fk}},
       "1/3=kept"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case created, so each expected table starts from the kept row
    // alone.
    exec("DELETE FROM job_assignments WHERE NOT (job_id = 1 AND subject_id = 3)");
    Json r = ok(commands::cmd_assignments_create_bulk, "assignments_create_bulk",
                {{"jobId", c.job}, {"items", c.items}});
    EXPECT_EQ(r["created"], c.created) << c.what;
    EXPECT_EQ(r["skipped_duplicate"], c.skipped) << c.what;
    EXPECT_EQ(r["errored"], c.errors.size()) << c.what;
    // Each item must land in exactly one of the three counts, so together they equal the number of
    // items sent.
    EXPECT_EQ(r["created"].get<uint64_t>() + r["skipped_duplicate"].get<uint64_t>() +
                  r["errored"].get<uint64_t>(),
              c.items.size())
        << c.what;
    std::vector<std::pair<int64_t, std::string>> errors;
    for (const auto& e : r["errors"])
      errors.emplace_back(e["subject_id"].get<int64_t>(), e["message"].get<std::string>());
    EXPECT_EQ(errors, c.errors) << c.what;
    EXPECT_EQ(stored(), c.stored) << c.what;
  }
}

TEST_F(AssignmentsTest, BulkStopsWhenTheEngineRolledTheTransactionBack) {
  // The third item's insert rolls the whole transaction back, as a full disk would.
  exec(
      "CREATE TRIGGER boom BEFORE INSERT ON job_assignments WHEN NEW.stamp_value = 'c' BEGIN "
      "SELECT RAISE(ROLLBACK, 'disk trouble'); END");
  // The first two items go in before the trigger fires on "c", and the fourth stands after it to
  // show whether the loop goes on.
  Json items = Json::array({item(1, 1, "a"), item(1, 2, "b"), item(1, 3, "c"), item(1, 4, "d")});
  // The failure is returned as the error of the whole command and not as an entry in the per-item
  // list.
  EXPECT_EQ(err(commands::cmd_assignments_create_bulk, "assignments_create_bulk",
                {{"jobId", 1}, {"items", items}}),
            "disk trouble");
  // Empty for two reasons: the rollback took "a" and "b" with it, and "d" was not tried
  // afterwards. Outside the lost transaction that insert would have been committed by itself and
  // left "1/4=d".
  EXPECT_EQ(stored(), "");
  auto w = pool().writer();
  EXPECT_TRUE(w->autocommit()) << "the writer is left outside any transaction";
}

TEST_F(AssignmentsTest, BulkArgumentsRefusedBeforeAnyTransaction) {
  const std::string head = "invalid args `items` for command `assignments_create_bulk`: ";
  struct Case {
    Json items;
    std::string error;
  };
  // The first list opens with a good item, so the empty table at the end shows that the whole list
  // is read before anything is written. A float is refused even when it is whole, as with 2.0.
  std::vector<Case> cases = {
      {Json::array({item(1, 1, "a"), {{"job_id", 1}, {"subject_id", 2}}}),
       head + "missing field `stamp_value`"},
      {Json::array({item(1, "2", "a")}), head + "invalid type: string \"2\", expected i64"},
      {Json::array({item(1, nullptr, "a")}), head + "invalid type: null, expected i64"},
      {Json::array({item(1, 2.0, "a")}), head + "invalid type: floating point `2.0`, expected i64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(commands::cmd_assignments_create_bulk, "assignments_create_bulk",
                  {{"jobId", 1}, {"items", c.items}}),
              c.error)
        << c.items.dump();
  // An empty list does not excuse the missing job id.
  EXPECT_EQ(err(commands::cmd_assignments_create_bulk, "assignments_create_bulk",
                {{"items", Json::array()}}),
            "invalid args `jobId` for command `assignments_create_bulk`: command "
            "assignments_create_bulk missing required key jobId");
  EXPECT_EQ(stored(), "");
}

}  // namespace
}  // namespace quillmar
