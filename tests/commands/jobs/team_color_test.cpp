// Team kit colours through their command bodies and the connection-level reads the detection
// job calls.

#include "commands/jobs/team_color.h"

#include <gtest/gtest.h>

#include "store/team_kits.h"
#include "support/command_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

// Changes go through the command bodies, while `kit` and `enabled` read the same rows through the
// store functions, so a test can compare what a command answers with what is stored.
class TeamColorTest : public testing::CommandFixture {
 protected:
  // Job 1 with subjects of categories "red" (1), "Blue" (2) and "Zed" (3) assigned, one
  // subject without a category; category 4 "Away" has no assigned subject. Job 2 is empty.
  void SetUp() override {
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'red'), (2, 1, 'Blue'), (3, 1, 'Zed'), (4, 1, 'Away');
INSERT INTO subjects (id, external_id, display_name, organization_id, category_id)
  VALUES (1, 'a', 'A', 1, 1), (2, 'b', 'B', 1, 2), (3, 'c', 'C', 1, 3), (4, 'd', 'D', 1, NULL), (5, 'e', 'E', 1, 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'one', 1), (2, 'J2', 'two', 1);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, '1'), (1, 2, '2'), (1, 3, '3'), (1, 4, '4'), (1, 5, '5');
)SQL");
  }
  Json status(int64_t job) {
    return ok(commands::cmd_team_color_status, "team_color_status", {{"jobId", job}});
  }
  Json add(int64_t job, int64_t category, int64_t rgb) {
    return ok(commands::cmd_team_color_add, "team_color_add",
              {{"jobId", job}, {"categoryId", category}, {"rgb", rgb}});
  }
  // A failed load marks the test as failed and returns an empty kit, so the caller can go on
  // without dereferencing an error.
  store::TeamKit kit(int64_t job) {
    auto w = pool().writer();
    auto k = store::load_job_team_kit(*w, job);
    EXPECT_TRUE(k) << (k ? "" : k.error().chain());
    return k ? *k : store::TeamKit{};
  }
  bool enabled(int64_t job) {
    auto w = pool().writer();
    return store::job_team_color_filter_enabled(*w, job);
  }
};

TEST_F(TeamColorTest, StatusListsAssignedTeamsInByteOrderWithAscendingColours) {
  // Byte order puts capitals before small letters, so "red" comes after "Zed"; ignoring case would
  // put it between "Blue" and "Zed". Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(
      status(1).dump(),
      R"({"enabled":false,"teams":[{"category_id":2,"name":"Blue","colors":[]},)"
      R"({"category_id":3,"name":"Zed","colors":[]},{"category_id":1,"name":"red","colors":[]}]})");
  // The larger colour goes in first, so the ascending order checked below can't be mere insertion
  // order.
  EXPECT_TRUE(add(1, 1, 16711680).is_null());
  EXPECT_TRUE(add(1, 1, 255).is_null());
  EXPECT_TRUE(add(1, 1, 255).is_null()) << "a colour stored twice is ignored";
  add(1, 4, 65280);  // a team no assigned subject has
  Json s = status(1);
  // No call set the switch: adding a colour turned it on.
  EXPECT_EQ(s["enabled"], true);
  // Index 2 is "red", last in the order shown above.
  EXPECT_EQ(s["teams"][2]["colors"], Json::array({255, 16711680}));
  EXPECT_EQ(s["teams"].size(), 3u);
  // The stored kit includes category 4, which the status leaves out because no assigned subject
  // belongs to it.
  EXPECT_EQ(kit(1), (store::TeamKit{{1, {255, 16711680}}, {4, {65280}}}));
  // Four adds gave three rows, since the repeated 255 was ignored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit"), 3);

  // A job without assignments lists no teams, before and after a colour.
  EXPECT_EQ(status(2).dump(), R"({"enabled":false,"teams":[]})");
  // Category 2 has no assigned subject in job 2, so the switch goes on while the team list stays
  // empty.
  add(2, 2, 1);
  EXPECT_EQ(status(2).dump(), R"({"enabled":true,"teams":[]})");
  // Reading an unknown job gives an empty, switched-off status and no error, unlike setting its
  // switch.
  EXPECT_EQ(status(999).dump(), R"({"enabled":false,"teams":[]})");
  EXPECT_TRUE(kit(999).empty());
}

TEST_F(TeamColorTest, SwitchFollowsAddAndSetButNotRemove) {
  add(1, 1, 5);
  auto remove = [&](int64_t rgb) {
    return ok(commands::cmd_team_color_remove, "team_color_remove",
              {{"jobId", 1}, {"categoryId", 1}, {"rgb", rgb}});
  };
  EXPECT_TRUE(remove(77).is_null()) << "a colour that is not stored";
  EXPECT_TRUE(remove(5).is_null());
  EXPECT_TRUE(kit(1).empty());
  EXPECT_TRUE(enabled(1)) << "removing the last colour keeps the switch on";
  // A marker instead of a time, so any write to `updated_at` by the next command would show.
  exec("UPDATE jobs SET updated_at = 'then' WHERE id = 1");
  EXPECT_TRUE(ok(commands::cmd_team_color_set_enabled, "team_color_set_enabled",
                 {{"jobId", 1}, {"enabled", false}})
                  .is_null());
  EXPECT_FALSE(enabled(1));
  // Setting the switch leaves the job's `updated_at` alone.
  EXPECT_EQ(text("SELECT updated_at FROM jobs WHERE id = 1"), "then");
  exec("UPDATE jobs SET team_color_filter_enabled = 7 WHERE id = 1");
  EXPECT_TRUE(enabled(1)) << "any value but 0 is on";

  // An id that names no job is an error, not a switch that looks set.
  EXPECT_EQ(err(commands::cmd_team_color_set_enabled, "team_color_set_enabled",
                {{"jobId", 999}, {"enabled", true}}),
            "Job 999 not found");
  EXPECT_FALSE(enabled(999));
}

// The first two cases fail in the database on a missing category or job. The other two name real
// rows, so only the type of `rgb` can be what refuses them.
TEST_F(TeamColorTest, RefusedAddsLeaveKitAndSwitchAlone) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string head = "invalid args `rgb` for command `team_color_add`: ";
  std::vector<Case> cases = {
      {{{"jobId", 1}, {"categoryId", 99}, {"rgb", 1}}, "FOREIGN KEY constraint failed"},
      {{{"jobId", 99}, {"categoryId", 1}, {"rgb", 1}}, "FOREIGN KEY constraint failed"},
      {{{"jobId", 1}, {"categoryId", 1}, {"rgb", 1.5}},
       head + "invalid type: floating point `1.5`, expected i64"},
      {{{"jobId", 1}, {"categoryId", 1}, {"rgb", "255"}},
       head + "invalid type: string \"255\", expected i64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(commands::cmd_team_color_add, "team_color_add", c.args), c.error)
        << c.args.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit"), 0);
  // The first case names the real job 1 and fails on its category. Had the switch been kept on
  // despite the failed insert, it would show here.
  EXPECT_FALSE(enabled(1));
}

}  // namespace
}  // namespace quillmar
