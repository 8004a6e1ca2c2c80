// Roster templates and rosters through their command bodies, on one migrated database.

#include "commands/roster/templates.h"

#include "commands/roster/rosters.h"
#include "roster_fixture.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

// Builds template and roster inputs as JSON, sends them through the create, get, list, update and
// delete bodies, and compares answers and error texts with exact values. The builders here give a
// valid record, and the two editing helpers change a copy of it, so a case can state just what it
// alters. The fixture's create helpers return the new id, which later reads, updates and deletes
// use. Raw SQL prepares rows and values that these commands are not asked to write, and looks at
// the tables afterwards. Each test has its own fixture object with its own database, so row counts
// start from zero.
Json new_template(const std::string& name) {
  return Json{{"name", name},
              {"team_count", 2},
              {"column_count", 3},
              {"columns_config_json", R"({"col2":{"type":"preset","value":"name"}})"},
              {"shortcode_structure", "suffix"},
              {"shortcode_codes_json", R"(["h","a","",""])"},
              {"coach_code", "hc"},
              {"staff_code", "ac"},
              {"mlb_coach_position_based", true},
              {"mlb_coach_number_based", false},
              {"default_teams_json", "[]"}};
}

// Takes the object by value, so the caller's copy stays as it was and calls can be nested. The key
// is replaced if present and added if not, which is how a roster gets a template_id that its
// minimal form lacks.
Json with(Json v, const char* key, Json value) {
  v[key] = std::move(value);
  return v;
}

// Also works on a copy. Nested calls drop several keys, which the cases use to see which missing
// field is reported.
Json without(Json v, const char* key) {
  v.erase(key);
  return v;
}

// Holds just the fields a roster cannot be created without. Whatever else shows up in the stored
// roster is therefore a default, which the defaults test relies on.
Json minimal_roster(const std::string& name) {
  return Json{
      {"name", name}, {"teams_json", "[]"}, {"source_kind", "blank"}, {"auto_update", false}};
}

// Wraps the command bodies so that a test can work with ids and records. The wrappers go through
// ok(), so a failed command marks the test as failed and the test still runs on with a null
// answer.
class RosterTemplates : public testing::RosterFixture {
 protected:
  // Answers the new id. If the answer is not an integer the expectation has already failed the
  // test, and 0 only lets the remaining lines run.
  int64_t create_template(Json input) {
    auto id =
        ok(commands::cmd_roster_templates_create, "roster_templates_create", {{"input", input}});
    EXPECT_TRUE(id.is_number_integer()) << id.dump();
    return id.is_number_integer() ? id.get<int64_t>() : 0;
  }
  // An unknown id is a successful answer of null, not an error, so tests compare the result with
  // nullptr to see that a template is gone.
  Json get_template(int64_t id) {
    return ok(commands::cmd_roster_templates_get, "roster_templates_get", {{"id", id}});
  }
  int64_t create_roster(Json input) {
    auto id = ok(commands::cmd_rosters_create, "rosters_create", {{"input", input}});
    EXPECT_TRUE(id.is_number_integer()) << id.dump();
    return id.is_number_integer() ? id.get<int64_t>() : 0;
  }
  Json get_roster(int64_t id) { return ok(commands::cmd_rosters_get, "rosters_get", {{"id", id}}); }
  // Keeps the order of the list, so comparing the result with a vector checks the sorting as well
  // as the content.
  std::vector<std::string> names(Json list) {
    std::vector<std::string> out;
    for (auto& item : list) out.push_back(item["name"]);
    return out;
  }
};

TEST_F(RosterTemplates, CreateStoresTheRecordAndGetAnswersIt) {
  EXPECT_EQ(ok(commands::cmd_roster_templates_list, "roster_templates_list", Json::object()),
            Json::array());
  // Keys the record does not name are ignored; the table assigns id and timestamps.
  Json in = new_template(" \u00a0Varsity\t\u3000");
  in["id"] = 99;
  in["created_at"] = "1999-01-01 00:00:00";
  // The column settings are not parsed on create: text that is not JSON must come back unchanged.
  in["columns_config_json"] = "not json {";
  int64_t id = create_template(in);
  // The table is empty at this point, so an id of 99 could only have come from the input.
  EXPECT_NE(id, 99);

  Json t = get_template(id);
  // Collected into a vector and not a set, because the order of the keys in the answer is checked
  // too.
  std::vector<std::string> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "name", "description", "league", "team_count", "column_count",
                      "columns_config_json", "shortcode_structure", "shortcode_codes_json",
                      "coach_code", "staff_code", "mlb_coach_position_based",
                      "mlb_coach_number_based", "default_teams_json", "created_at", "updated_at"}));
  EXPECT_EQ(t["id"], id);
  // The name was sent with a space and U+00A0 in front and a tab and U+3000 behind, so trimming
  // has to know Unicode white space and not just the ASCII blanks.
  EXPECT_EQ(t["name"], "Varsity");
  EXPECT_EQ(t["description"], nullptr);
  EXPECT_EQ(t["league"], nullptr);
  EXPECT_EQ(t["column_count"], 3);
  EXPECT_EQ(t["columns_config_json"], "not json {");
  EXPECT_EQ(t["shortcode_structure"], "suffix");
  EXPECT_EQ(t["mlb_coach_position_based"], true);
  EXPECT_EQ(t["mlb_coach_number_based"], false);
  // Equal times, together with the next check, show that the 1999 value sent in the input reached
  // neither column.
  EXPECT_EQ(t["created_at"], t["updated_at"]);
  EXPECT_NE(t["created_at"], "1999-01-01 00:00:00");

  // A name of only white space is stored as the empty text.
  int64_t blank = create_template(new_template("   "));
  EXPECT_EQ(get_template(blank)["name"], "");
  EXPECT_EQ(get_template(id + 1000), nullptr);

  // The array form carries every field in order.
  Json arr =
      Json::array({"Arr", "d", nullptr, 1, 2, "{}", "none", "[]", "c", "s", false, true, "[]"});
  // Position alone decides the field: "d" is second and lands in description, and the true in
  // twelfth place lands in mlb_coach_number_based. Its neighbour in eleventh place is false, so a
  // shift by one would show.
  int64_t from_array = create_template(arr);
  EXPECT_EQ(get_template(from_array)["description"], "d");
  EXPECT_EQ(get_template(from_array)["mlb_coach_number_based"], true);
}

// Input can fail at two stages. A value of the wrong shape is refused while the arguments are
// decoded, and that text carries the prefix; a well-formed value out of range reaches the table,
// and the CHECK text comes back without it.
TEST_F(RosterTemplates, BadInputWritesNothing) {
  const std::string prefix = "invalid args `input` for command `roster_templates_create`: ";
  struct Case {
    const char* what;
    Json input;
    std::string error;
  };
  // The range cases sit just outside the limits: 0 and 5 for 1 to 4, 1 and 7 for 2 to 6. Where two
  // things are wrong, the order of the record decides: with coach_code and team_count both
  // missing, team_count is named, and with column_count 7 and team_count 9 the team_count check is
  // the one reported.
  const Case cases[] = {
      {"switch as number", with(new_template("a"), "mlb_coach_position_based", 1),
       prefix + "invalid type: integer `1`, expected a boolean"},
      {"json text as object", with(new_template("a"), "columns_config_json", Json::object()),
       prefix + "invalid type: map, expected a string"},
      {"missing field", without(without(new_template("a"), "coach_code"), "team_count"),
       prefix + "missing field `team_count`"},
      {"short array", Json::array({"Arr", nullptr, nullptr, 1, 2}),
       prefix + "invalid length 5, expected struct NewRosterTemplate with 13 elements"},
      {"team_count 0", with(new_template("a"), "team_count", 0),
       "CHECK constraint failed: team_count BETWEEN 1 AND 4"},
      {"team_count 5", with(new_template("a"), "team_count", 5),
       "CHECK constraint failed: team_count BETWEEN 1 AND 4"},
      {"column_count 1", with(new_template("a"), "column_count", 1),
       "CHECK constraint failed: column_count BETWEEN 2 AND 6"},
      {"team_count reported first",
       with(with(new_template("a"), "column_count", 7), "team_count", 9),
       "CHECK constraint failed: team_count BETWEEN 1 AND 4"},
      {"column_count 7 alone", with(new_template("a"), "column_count", 7),
       "CHECK constraint failed: column_count BETWEEN 2 AND 6"},
      {"structure in capitals", with(new_template("a"), "shortcode_structure", "Prefix"),
       "CHECK constraint failed: shortcode_structure IN ('none', 'prefix', 'suffix')"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error(commands::cmd_roster_templates_create, "roster_templates_create",
                    {{"input", c.input}}),
              c.error)
        << c.what;
  // One count after the loop is enough, since a row stored by any of the cases would still be
  // there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates"), 0);
}

TEST_F(RosterTemplates, ListOrderUpdateAndStoredFlags) {
  // Created in an order other than the expected one, so a list in order of insertion would start
  // with beta and fail.
  int64_t beta = create_template(new_template("beta"));
  create_template(new_template("Alpha"));
  create_template(new_template("alpha 2"));
  EXPECT_EQ(names(ok(commands::cmd_roster_templates_list, "roster_templates_list", Json::object())),
            (std::vector<std::string>{"Alpha", "alpha 2", "beta"}));

  // Puts in values the commands are not used to write. The 7 shows that a stored flag other than 0
  // and 1 still reads as true, and the old updated_at lets the later check see a change without
  // waiting for the clock.
  exec(
      "UPDATE roster_templates SET mlb_coach_number_based = 7, league = 'U12', "
      "updated_at = '2000-01-01 00:00:00' WHERE id = " +
      std::to_string(beta));
  EXPECT_EQ(get_template(beta)["mlb_coach_number_based"], true);

  // An update replaces the whole record: the omitted league is cleared, the name trimmed.
  Json upd = new_template("  beta 2 ");
  // The id travels inside the same input object as the fields, and picks the row to replace.
  upd["id"] = beta;
  upd["description"] = "second";
  EXPECT_EQ(ok(commands::cmd_roster_templates_update, "roster_templates_update", {{"input", upd}}),
            nullptr);
  Json t = get_template(beta);
  EXPECT_EQ(t["name"], "beta 2");
  EXPECT_EQ(t["league"], nullptr);
  EXPECT_EQ(t["description"], "second");
  // The stored 7 is overwritten because the record sent carries false for this flag.
  EXPECT_EQ(t["mlb_coach_number_based"], false);
  EXPECT_NE(t["updated_at"], "2000-01-01 00:00:00");

  // No such template: null, and nothing is created.
  upd["id"] = 4242;
  EXPECT_EQ(ok(commands::cmd_roster_templates_update, "roster_templates_update", {{"input", upd}}),
            nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates"), 3);
  // The id is set back to beta because upd now names 4242. With no row to change the table would
  // have nothing to check, and the answer would be null instead of this error.
  EXPECT_EQ(error(commands::cmd_roster_templates_update, "roster_templates_update",
                  {{"input", with(with(upd, "id", beta), "shortcode_structure", "Suffix")}}),
            "CHECK constraint failed: shortcode_structure IN ('none', 'prefix', 'suffix')");
}

TEST_F(RosterTemplates, DeleteUnlinksRostersAndDropsTheTemplatesOwnRows) {
  // Two templates share one code set, and each is the default of a folder. Deleting the first must
  // leave the rows of the second, so a delete without the right condition would be noticed.
  int64_t t = create_template(new_template("Base"));
  int64_t other = create_template(new_template("Other"));
  // The 5 differs from the template's 3 and from the roster default of 2, so after the delete it
  // can only be the roster's own stored value.
  Json linked = with(with(minimal_roster("One"), "template_id", t), "column_count", 5);
  int64_t r1 = create_roster(linked);
  int64_t r2 = create_roster(with(linked, "name", "Two"));
  int64_t set = add_code_set("Set");
  exec("INSERT INTO template_code_set_assignments (template_id, set_id) VALUES (" +
       std::to_string(t) + ", " + std::to_string(set) + "), (" + std::to_string(other) + ", " +
       std::to_string(set) + ")");
  exec("INSERT INTO roster_code_set_assignments (roster_id, set_id) VALUES (" + std::to_string(r1) +
       ", " + std::to_string(set) + ")");
  exec("INSERT INTO folder_template_defaults (folder_path, template_id) VALUES ('/a', " +
       std::to_string(t) + "), ('/b', " + std::to_string(other) + ")");
  Json before = get_roster(r1);

  // The second pass deletes an id that is already gone, and that must also succeed with null.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ok(commands::cmd_roster_templates_delete, "roster_templates_delete", {{"id", t}}),
              nullptr);
  EXPECT_EQ(get_template(t), nullptr);
  for (int64_t r : {r1, r2}) {
    Json after = get_roster(r);
    EXPECT_EQ(after["template_id"], nullptr);
    EXPECT_EQ(after["column_count"], 5);
  }
  Json after = get_roster(r1);
  // The link is the one field allowed to change. Putting the old value back lets a single
  // comparison cover all the others.
  after["template_id"] = before["template_id"];
  EXPECT_EQ(after, before);
  // All rows are joined into one text, so a lone id proves both that the deleted template's row is
  // gone and that the other one stayed.
  EXPECT_EQ(column("SELECT template_id FROM template_code_set_assignments"), std::to_string(other));
  EXPECT_EQ(column("SELECT folder_path FROM folder_template_defaults"), "/b");
  // The code set given to the roster itself is not the template's row and survives the delete.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_code_set_assignments"), 1);
}

TEST_F(RosterTemplates, RosterCreateTakesItsDefaultsAndCountsRows) {
  EXPECT_EQ(ok(commands::cmd_rosters_list, "rosters_list", Json::object()), Json::array());
  // The teams text is not parsed either, so a broken array is stored as sent.
  int64_t id = create_roster(with(minimal_roster("beta"), "teams_json", "[not json"));
  Json r = get_roster(id);
  // Both times are copied from the answer because their values cannot be known beforehand; the id
  // comes from the create. The other values are fixed here, including the layout defaults for
  // fields the input left out.
  const Json expected = Json{{"id", id},
                             {"name", "beta"},
                             {"template_id", nullptr},
                             {"league", nullptr},
                             {"teams_json", "[not json"},
                             {"source_kind", "blank"},
                             {"source_file", nullptr},
                             {"auto_update", false},
                             {"last_fetched_at", nullptr},
                             {"column_count", 2},
                             {"columns_config_json", "{}"},
                             {"shortcode_structure", "prefix"},
                             {"shortcode_codes_json", R"(["h","a","",""])"},
                             {"coach_code", "hc"},
                             {"staff_code", "ac"},
                             {"mlb_coach_position_based", true},
                             {"mlb_coach_number_based", false},
                             {"created_at", r["created_at"]},
                             {"updated_at", r["updated_at"]},
                             {"row_count", 0}};
  // Compares the written text, so the order of the keys counts as well as their values.
  EXPECT_EQ(r.dump(), expected.dump());

  // No CHECK on the roster's layout: 9 columns and an unknown structure are kept.
  int64_t wide = create_roster(
      with(with(with(minimal_roster("Alpha"), "column_count", 9), "shortcode_structure", "Other"),
           "auto_update", true));
  Json w = get_roster(wide);
  EXPECT_EQ(w["column_count"], 9);
  EXPECT_EQ(w["shortcode_structure"], "Other");
  EXPECT_EQ(w["auto_update"], true);
  // Reads the column itself, to show that the boolean is stored as the number 1.
  EXPECT_EQ(column("SELECT auto_update FROM rosters WHERE id = " + std::to_string(wide)), "1");
  // The array form, cut after the required fields.
  create_roster(Json::array({"gamma", nullptr, "U12", "[]", "ostvik", nullptr, false}));

  // The rows go straight into the table with no roster command in between, so a count of 3 must
  // follow the rows that are there when the roster is read.
  for (int i = 0; i < 3; ++i)
    exec("INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (" + std::to_string(id) +
         ", 'h" + std::to_string(i) + "', 'N')");
  EXPECT_EQ(get_roster(id)["row_count"], 3);
  Json list = ok(commands::cmd_rosters_list, "rosters_list", Json::object());
  EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(list[1]["row_count"], 3);
  // The third element of the array form. That array stops after seven elements and is accepted,
  // because the layout fields after them have defaults; a template array of five is refused.
  EXPECT_EQ(list[2]["league"], "U12");
  EXPECT_EQ(get_roster(id + 1000), nullptr);
}

TEST_F(RosterTemplates, RosterBadInputWritesNothing) {
  const std::string prefix = "invalid args `input` for command `rosters_create`: ";
  struct Case {
    const char* what;
    Json input;
    std::string error;
  };
  // The kind and the template link are checked by the database, the JSON types before it. Numbers
  // are not taken as booleans, nor fractions as counts. The count 1 << 63 is 9223372036854775808,
  // one more than an i64 can hold, and is built unsigned so that it stays an integer. With
  // auto_update and teams_json both missing, teams_json is named because it comes first in the
  // record.
  const Case cases[] = {
      {"unknown kind", with(minimal_roster("a"), "source_kind", "csv"),
       "CHECK constraint failed: source_kind IN ('ostvik', 'detached_ostvik', 'tsv', 'xlsx', "
       "'blank')"},
      {"kind in capitals", with(minimal_roster("a"), "source_kind", "TSV"),
       "CHECK constraint failed: source_kind IN ('ostvik', 'detached_ostvik', 'tsv', 'xlsx', "
       "'blank')"},
      {"no such template", with(minimal_roster("a"), "template_id", 777),
       "FOREIGN KEY constraint failed"},
      {"auto_update text", with(minimal_roster("a"), "auto_update", "yes"),
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {"auto_update number", with(minimal_roster("a"), "auto_update", 1),
       prefix + "invalid type: integer `1`, expected a boolean"},
      {"fractional count", with(minimal_roster("a"), "column_count", 2.5),
       prefix + "invalid type: floating point `2.5`, expected i64"},
      {"count past i64", with(minimal_roster("a"), "column_count", uint64_t{1} << 63),
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {"teams_json null", with(minimal_roster("a"), "teams_json", nullptr),
       prefix + "invalid type: null, expected a string"},
      {"first missing of four", without(without(minimal_roster("a"), "auto_update"), "teams_json"),
       prefix + "missing field `teams_json`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error(commands::cmd_rosters_create, "rosters_create", {{"input", c.input}}), c.error)
        << c.what;
  // Covers the cases refused by the database as well as those refused while decoding.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rosters"), 0);
}

}  // namespace
}  // namespace quillmar::roster
