// The four replace commands share one contract: the owner's children are rewritten in one
// transaction, and every failure leaves the previous list standing.

#include <functional>

#include "commands/roster/commands.h"
#include "roster_fixture.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

struct ReplaceCase {
  const char* command;
  CommandBody body;
  const char* owner_key;
  const char* list_key;
  const char* table;
  const char* owner_column;
  const char* content_column;  // what identifies a child in the table
  const char* unique_error;
  // Makes the owner and what the lists refer to; answers the owner id, a good list of two
  // children (content "first","second" in the listed column), and a list whose second child
  // repeats the first.
  std::function<int64_t(testing::RosterFixture&, Json& good, Json& duplicate)> setup;
};

Json row(const std::string& shortcode) {
  return Json{{"shortcode", shortcode},
              {"full_name", "N " + shortcode},
              {"prefix", ""},
              {"suffix", ""},
              {"sort_index", 0}};
}

const ReplaceCase kCases[] = {
    {"roster_rows_replace", commands::cmd_roster_rows_replace, "rosterId", "rows", "roster_rows",
     "roster_id", "shortcode",
     "UNIQUE constraint failed: roster_rows.roster_id, roster_rows.shortcode",
     [](testing::RosterFixture& f, Json& good, Json& dup) {
       good = Json::array({row("first"), row("second")});
       dup = Json::array({row("A1"), row("A1")});
       return f.add_roster("R");
     }},
    {"roster_team_settings_replace", commands::cmd_roster_team_settings_replace, "rosterId",
     "settings", "roster_team_settings", "roster_id", "team_name",
     "UNIQUE constraint failed: roster_team_settings.roster_id, roster_team_settings.team_name",
     [](testing::RosterFixture& f, Json& good, Json& dup) {
       good =
           Json::array({Json::array({"first", "f", "", 1}), Json::array({"second", "", "s", 0})});
       dup = Json::array({Json::array({"Red", "", "", 0}), Json::array({"Red", "x", "", 1})});
       return f.add_roster("R");
     }},
    {"code_set_rows_replace", commands::cmd_code_set_rows_replace, "setId", "rows",
     "roster_code_set_rows", "set_id", "code",
     "UNIQUE constraint failed: roster_code_set_rows.set_id, roster_code_set_rows.code",
     [](testing::RosterFixture& f, Json& good, Json& dup) {
       good = Json::array({Json{{"code", " first "}, {"sort_index", 0}},
                           Json{{"code", "\xC2\xA0"}, {"sort_index", 0}},  // blank: skipped
                           Json{{"code", "second"}, {"col_c", "c"}, {"sort_index", 0}}});
       dup = Json::array(
           {Json{{"code", " x "}, {"sort_index", 0}}, Json{{"code", "x"}, {"sort_index", 1}}});
       return f.add_code_set("S");
     }},
    {"code_set_assignments_replace_for_template",
     commands::cmd_code_set_assignments_replace_for_template, "templateId", "setIds",
     "template_code_set_assignments", "template_id",
     "(SELECT name FROM roster_code_sets s WHERE s.id = set_id)",
     "UNIQUE constraint failed: template_code_set_assignments.template_id, "
     "template_code_set_assignments.set_id",
     [](testing::RosterFixture& f, Json& good, Json& dup) {
       int64_t a = f.add_code_set("first"), b = f.add_code_set("second");
       good = Json::array({a, b});
       dup = Json::array({b, b});
       return f.add_template("T");
     }},
    {"roster_code_set_assignments_replace_for_roster",
     commands::cmd_roster_code_set_assignments_replace_for_roster, "rosterId", "setIds",
     "roster_code_set_assignments", "roster_id",
     "(SELECT name FROM roster_code_sets s WHERE s.id = set_id)",
     "UNIQUE constraint failed: roster_code_set_assignments.roster_id, "
     "roster_code_set_assignments.set_id",
     [](testing::RosterFixture& f, Json& good, Json& dup) {
       int64_t a = f.add_code_set("first"), b = f.add_code_set("second");
       good = Json::array({a, b});
       dup = Json::array({a, a});
       return f.add_roster("R");
     }},
};

class ReplaceTest : public testing::RosterFixture,
                    public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceTest, RewritesInOrderAndKeepsTheOldListOnEveryFailure) {
  const ReplaceCase& c = GetParam();
  Json good, dup;
  int64_t owner = c.setup(*this, good, dup);
  const std::string where = std::string(" FROM ") + c.table + " WHERE " + c.owner_column + " = " +
                            std::to_string(owner) + " ORDER BY id";
  const std::string contents = std::string("SELECT ") + c.content_column + where;
  auto replace = [&](const Json& list) {
    return call(c.body, c.command, Json{{c.owner_key, owner}, {c.list_key, list}});
  };

  // Success in array order, and fresh ascending ids on the next replace.
  ASSERT_EQ(ok(c.body, c.command, Json{{c.owner_key, owner}, {c.list_key, good}}), Json());
  EXPECT_EQ(column(contents), "first,second");
  std::string first_ids = column("SELECT id" + where);
  ASSERT_TRUE(replace(good));
  auto old_max = std::stoll(first_ids.substr(first_ids.find(',') + 1));
  EXPECT_EQ(count("SELECT MIN(id)" + std::string(" FROM ") + c.table), old_max + 1);
  std::string ids = column("SELECT id" + where);

  // A repeated key rolls the whole replace back.
  auto r = replace(dup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), c.unique_error);
  EXPECT_EQ(column("SELECT id" + where), ids);

  // A failing COMMIT (a deferred foreign key broken by a trigger) rolls back too.
  exec(std::string("CREATE TABLE commit_breaker (x INTEGER REFERENCES rosters(id) DEFERRABLE "
                   "INITIALLY DEFERRED); CREATE TRIGGER break_commit AFTER INSERT ON ") +
       c.table + " BEGIN INSERT INTO commit_breaker VALUES (-1); END;");
  r = replace(good);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(column("SELECT id" + where), ids);
  EXPECT_EQ(count("SELECT COUNT(*) FROM commit_breaker"), 0);
  exec("DROP TRIGGER break_commit; DROP TABLE commit_breaker");

  // An unknown owner: the foreign key with a list, nothing at all with an empty one.
  r = call(c.body, c.command, Json{{c.owner_key, 9999}, {c.list_key, good}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(ok(c.body, c.command, Json{{c.owner_key, 9999}, {c.list_key, Json::array()}}), Json());
  EXPECT_EQ(column("SELECT id" + where), ids);

  // An element that does not decode touches nothing.
  std::string bad =
      error(c.body, c.command,
            Json{{c.owner_key, owner}, {c.list_key, Json::array({Json::array({1.5})})}});
  EXPECT_EQ(
      bad.rfind(std::string("invalid args `") + c.list_key + "` for command `" + c.command + "`: ",
                0),
      0u)
      << bad;
  EXPECT_EQ(column("SELECT id" + where), ids);

  // An empty list clears.
  ASSERT_TRUE(replace(Json::array()));
  EXPECT_EQ(column(contents), "");
}

INSTANTIATE_TEST_SUITE_P(All, ReplaceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.command); });

}  // namespace
}  // namespace quillmar::roster
