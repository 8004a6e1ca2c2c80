// Roster records, rows, team settings and code sets through their command bodies.

#include "commands/roster/records.h"

#include "commands/roster/commands.h"
#include "roster_fixture.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

// A complete input that decodes as it stands, so a test can spoil one member and know what caused
// the refusal. It leaves out league and source_file on purpose: the update test relies on their
// absence to see the columns cleared. The members ending in _json hold JSON as text, not as nested
// values.
Json update_roster(int64_t id) {
  return Json{{"id", id},
              {"name", "Varsity"},
              {"teams_json", "[\"A\"]"},
              {"source_kind", "tsv"},
              {"auto_update", true},
              {"column_count", 9},
              {"columns_config_json", "{}"},
              {"shortcode_structure", "suffix"},
              {"shortcode_codes_json", "[]"},
              {"coach_code", "hc"},
              {"staff_code", "ac"},
              {"mlb_coach_position_based", false},
              {"mlb_coach_number_based", true}};
}

TEST(RosterRecords, DecodeRefusals) {
  struct Case {
    const char* what;
    // A plain function pointer lets one table hold decoders for different record types; the
    // decoded record is thrown away and only success or the error text is kept.
    Result<bool> (*decode)(const Json&);
    Json value;
    const char* error;  // empty: accepted
  };
  // The pointer argument is never read and serves only to deduce T, which is why the table can
  // pass a cast nullptr. The unary plus turns the lambda, which captures nothing, into the
  // function pointer that Case::decode needs.
  auto as = []<class T>(T*) {
    return +[](const Json& v) -> Result<bool> {
      return decode_json<T>(v).map([](auto&&) { return true; });
    };
  };
  // The positional form of a row. Its 13 values line up with the order in which a listed row
  // prints its members after id and roster_id: shortcode at 0, full_name at 3, prefix and suffix
  // at 9 and 10, sort_index at 12. The variants with 12 and 14 elements are built from it.
  Json row13 = Json::array({"A1", nullptr, nullptr, "N", nullptr, nullptr, nullptr, nullptr,
                            nullptr, "", "", nullptr, 3});
  Json row12 = row13;
  row12.erase(row12.size() - 1);
  // Takes the record by value, so the caller's base stays intact and each case differs from it in
  // one member.
  auto with = [](Json v, const char* key, Json value) {
    v[key] = std::move(value);
    return v;
  };
  // Types are matched strictly, with no conversion: 1 is not a boolean, 10 is not a jersey and 1.5
  // is not an index. Text columns that hold JSON refuse a nested array or object. A member with a
  // default may be left out but not set to null, as the two code set cases with and without source
  // show.
  const Case cases[] = {
      {"roster", as((commands::UpdateRoster*)nullptr), update_roster(1), ""},
      {"auto_update 1", as((UpdateRoster*)nullptr), with(update_roster(1), "auto_update", 1),
       "invalid type: integer `1`, expected a boolean"},
      {"teams_json array", as((UpdateRoster*)nullptr),
       with(update_roster(1), "teams_json", Json::array({"A"})),
       "invalid type: sequence, expected a string"},
      {"missing name", as((UpdateRoster*)nullptr),
       [] {
         // Two members are removed but the error names only name.
         Json v = update_roster(1);
         v.erase("name");
         v.erase("coach_code");
         return v;
       }(),
       "missing field `name`"},
      {"row as array", as((commands::NewRosterRow*)nullptr), row13, ""},
      {"12-element row", as((NewRosterRow*)nullptr), row12,
       "invalid length 12, expected struct NewRosterRow with 13 elements"},
      {"14-element row", as((NewRosterRow*)nullptr),
       [&] {
         // One element too many has its own wording, unlike the 12-element case, whose text names
         // the struct and the length it wants.
         Json v = row13;
         v.push_back(1);
         return v;
       }(),
       "invalid length 14, expected fewer elements in array"},
      {"jersey number", as((NewRosterRow*)nullptr),
       Json{{"shortcode", "a"},
            {"full_name", "b"},
            {"jersey", 10},
            {"prefix", ""},
            {"suffix", ""},
            {"sort_index", 0}},
       "invalid type: integer `10`, expected a string"},
      {"custom_json object", as((NewRosterRow*)nullptr),
       Json{{"shortcode", "a"},
            {"full_name", "b"},
            {"custom_json", Json::object()},
            {"prefix", ""},
            {"suffix", ""},
            {"sort_index", 0}},
       "invalid type: map, expected a string"},
      {"sort_index 1.5", as((NewRosterRow*)nullptr),
       Json{{"shortcode", "a"},
            {"full_name", "b"},
            {"prefix", ""},
            {"suffix", ""},
            {"sort_index", 1.5}},
       "invalid type: floating point `1.5`, expected i64"},
      {"update row without prefix", as((commands::UpdateRosterRow*)nullptr),
       Json{{"id", 1}, {"shortcode", "a"}, {"full_name", "b"}, {"suffix", ""}, {"sort_index", 0}},
       "missing field `prefix`"},
      {"team setting null prefix", as((commands::NewRosterTeamSetting*)nullptr),
       Json{{"team_name", "a"}, {"prefix", nullptr}, {"suffix", ""}, {"sort_index", 0}},
       "invalid type: null, expected a string"},
      {"team setting 3 elements", as((NewRosterTeamSetting*)nullptr), Json::array({"a", "", ""}),
       "invalid length 3, expected struct NewRosterTeamSetting with 4 elements"},
      {"code set defaults", as((commands::NewCodeSet*)nullptr),
       Json{{"name", "a"}, {"column_count", 2}}, ""},
      {"code set null source", as((NewCodeSet*)nullptr),
       Json{{"name", "a"}, {"column_count", 2}, {"source", nullptr}},
       "invalid type: null, expected a string"},
      {"code set missing column_count", as((NewCodeSet*)nullptr), Json{{"name", "a"}},
       "missing field `column_count`"},
      {"code set update without sort_index", as((commands::UpdateCodeSet*)nullptr),
       Json{{"id", 1}, {"name", "a"}, {"column_count", 2}}, "missing field `sort_index`"},
      {"code row without sort_index", as((commands::NewCodeSetRow*)nullptr), Json{{"code", "a"}},
       "missing field `sort_index`"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.value);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().outermost());
    } else {
      ASSERT_FALSE(r) << c.what;
      // Only the start of the message is compared, up to the length of the expected text, so
      // anything the decoder appends after it is tolerated.
      EXPECT_EQ(r.error().outermost().substr(0, std::string(c.error).size()), c.error) << c.what;
    }
  }
}

using RosterCommands = testing::RosterFixture;

TEST_F(RosterCommands, UpdateClearsOmittedOptionalsAndKeepsTheRowOnACheckFailure) {
  int64_t id = add_roster("Old", "ostvik");
  // Gives the columns that the input omits a value to lose, and sets the time stamp far back so
  // that any new stamp differs from it without the test having to wait for the clock.
  exec(
      "UPDATE rosters SET league = 'L', source_file = '/f.tsv', updated_at = '2000-01-01 "
      "00:00:00'");
  EXPECT_EQ(ok(commands::cmd_rosters_update, "rosters_update", Json{{"input", update_roster(id)}}),
            Json());
  // IFNULL is needed because joining a NULL with || would make the whole string NULL. The closing
  // "01" is the two coach flags side by side: position based is 0, number based is 1.
  EXPECT_EQ(column("SELECT name || '|' || IFNULL(league, 'NULL') || '|' || IFNULL(source_file, "
                   "'NULL') || '|' || source_kind || '|' || auto_update || '|' || column_count || "
                   "'|' || mlb_coach_position_based || mlb_coach_number_based FROM rosters"),
            "Varsity|NULL|NULL|tsv|1|9|01");
  EXPECT_NE(column("SELECT updated_at FROM rosters"), "2000-01-01 00:00:00");

  // The name is changed together with the invalid kind, so a partly applied update would show up
  // as "Changed" in the check after the error.
  Json bad = update_roster(id);
  bad["source_kind"] = "csv";
  bad["name"] = "Changed";
  EXPECT_EQ(error(commands::cmd_rosters_update, "rosters_update", Json{{"input", bad}}),
            "CHECK constraint failed: source_kind IN ('ostvik', 'detached_ostvik', 'tsv', 'xlsx', "
            "'blank')");
  EXPECT_EQ(column("SELECT name FROM rosters"), "Varsity");
  // A missing id changes nothing and answers null.
  EXPECT_EQ(
      ok(commands::cmd_rosters_update, "rosters_update", Json{{"input", update_roster(id + 5)}}),
      Json());
}

TEST_F(RosterCommands, DetachFetchAndImportMarks) {
  int64_t tsv = add_roster("T", "tsv");
  int64_t fetched = add_roster("F", "ostvik");
  exec("UPDATE rosters SET auto_update = 1, updated_at = '2000-01-01 00:00:00'");

  ok(commands::cmd_rosters_detach_from_ostvik, "rosters_detach_from_ostvik", Json{{"id", tsv}});
  ok(cmd_rosters_detach_from_ostvik, "rosters_detach_from_ostvik", Json{{"id", fetched}});
  // The last digit is 1 while the old stamp is still in place. "tsv11" is thus a roster that
  // detaching left alone, with auto_update and stamp as they were, while "detached_ostvik00" has a
  // new kind, auto_update off and a fresh stamp.
  EXPECT_EQ(column("SELECT source_kind || auto_update || (updated_at = '2000-01-01 00:00:00') "
                   "FROM rosters ORDER BY id"),
            "tsv11,detached_ostvik00");

  // Detaching switched this off; it is set again so that the next check can see whether marking
  // the roster as fetched leaves it on.
  exec("UPDATE rosters SET auto_update = 1 WHERE id = " + std::to_string(fetched));
  ok(commands::cmd_rosters_mark_fetched, "rosters_mark_fetched", Json{{"id", fetched}});
  ok(commands::cmd_rosters_mark_imported, "rosters_mark_imported", Json{{"id", tsv}});
  // In "tsv110" the digits are auto_update, a fetch time being present, and the old stamp being
  // gone. Marking an import records the time but keeps the kind, whereas marking a fetch turns
  // detached_ostvik back into ostvik. The new stamp on the tsv roster comes from the import mark;
  // the other roster's stamp had already moved when it was detached.
  EXPECT_EQ(column("SELECT source_kind || auto_update || (last_fetched_at IS NOT NULL) || "
                   "(updated_at = '2000-01-01 00:00:00') FROM rosters ORDER BY id"),
            "tsv110,ostvik110");
  EXPECT_EQ(
      error(commands::cmd_rosters_delete, "rosters_delete", Json{{"id", "1"}}),
      "invalid args `id` for command `rosters_delete`: invalid type: string \"1\", expected i64");
}

TEST_F(RosterCommands, DeleteCascadesToEverythingOfTheRosterOnly) {
  int64_t tpl = add_template("T");
  int64_t set = add_code_set("S");
  int64_t id = add_roster("R");
  // Links the roster to a template, so the delete has a parent it must leave alone as well as
  // children it must remove.
  exec("UPDATE rosters SET template_id = " + std::to_string(tpl));
  std::string r = std::to_string(id);
  // Puts one row in each of the four child tables, so an empty table after the delete means that
  // its row was removed, not that it never had one.
  exec("INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (" + r +
       ", 'a', 'A');"
       "INSERT INTO roster_team_settings (roster_id, team_name) VALUES (" +
       r +
       ", 'Red');"
       "INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES ('/S', " +
       r +
       ");"
       "INSERT INTO roster_code_set_assignments (roster_id, set_id) VALUES (" +
       r + ", " + std::to_string(set) + ")");
  EXPECT_EQ(ok(commands::cmd_rosters_delete, "rosters_delete", Json{{"id", id}}), Json());
  // Counts cannot be negative, so a sum of 0 proves that all five tables are empty.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM rosters) + (SELECT COUNT(*) FROM roster_rows) + "
                  "(SELECT COUNT(*) FROM roster_team_settings) + (SELECT COUNT(*) FROM "
                  "folder_roster_bindings) + (SELECT COUNT(*) FROM roster_code_set_assignments)"),
            0);
  // One template and one code set remain: the delete runs down to the roster's own rows and
  // assignments, never up to what they refer to.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM roster_templates) + (SELECT COUNT(*) FROM "
                  "roster_code_sets)"),
            2);
}

TEST_F(RosterCommands, RowsListOrderUpdateAndDelete) {
  int64_t id = add_roster("R");
  auto r = [](const char* code, Json team, const char* name, int sort) {
    return Json{{"shortcode", code}, {"full_name", name}, {"team", team},
                {"conf", "East"},    {"league", "L"},     {"jersey", "7"},
                {"prefix", ""},      {"suffix", ""},      {"sort_index", sort}};
  };
  // The codes a1 and A1 live side by side in one roster, so shortcodes are told apart by case. The
  // mixed case in teams and names is there to separate a case-blind sort from a byte-wise one.
  Json rows =
      Json::array({r("b2", "Bravo", "ann", 0), r("a1", "alpha", "Zed", 0), r("A1", nullptr, "x", 0),
                   r("neg", "zulu", "y", -1), r("a2", "alpha", "bob", 0)});
  ok(commands::cmd_roster_rows_replace, "roster_rows_replace",
     Json{{"rosterId", id}, {"rows", rows}});
  Json listed = ok(commands::cmd_roster_rows_list, "roster_rows_list", Json{{"rosterId", id}});
  std::string order;
  for (const auto& row : listed) order += row["shortcode"].get<std::string>() + " ";
  // The order is sort_index, then team, then full name, both without regard to case. The -1 puts
  // neg first, and the null team of A1 comes before any named one. Inside alpha, bob (a2) precedes
  // Zed (a1), and Bravo follows; a byte-wise sort would put Bravo before alpha and Zed before bob.
  EXPECT_EQ(order, "neg A1 a2 a1 b2 ");
  // The id is 4 because neg was the fourth element of the array: ids follow the input order, not
  // the listing order. Members without a value are printed as null, not left out, and the member
  // order is part of the check.
  EXPECT_EQ(listed[0].dump(),
            R"({"id":4,"roster_id":1,"shortcode":"neg","first_name":null,"last_name":null,)"
            R"("full_name":"y","jersey":"7","position":null,"team":"zulu","conf":"East",)"
            R"("league":"L","prefix":"","suffix":"","custom_json":null,"sort_index":-1})");

  int64_t row_id = listed[0]["id"];
  // Mixes members that the update takes with three that it must ignore: conf, league and
  // roster_id. It also omits jersey, which held "7" until now.
  Json update = {
      {"id", row_id},    {"shortcode", "neg"},        {"full_name", "Y"}, {"prefix", "p"},
      {"suffix", ""},    {"sort_index", 5},           {"conf", "West"},   {"league", "M"},
      {"roster_id", 99}, {"custom_json", "{\"k\":1}"}};
  ok(commands::cmd_roster_rows_update, "roster_rows_update", Json{{"input", update}});
  // Reading the expected text from the left: full name Y, jersey cleared to NULL, then East, L and
  // roster 1 unchanged despite West, M and 99 in the input, then prefix p, the JSON text and
  // sort_index 5.
  EXPECT_EQ(column("SELECT full_name || IFNULL(jersey, 'NULL') || conf || league || roster_id || "
                   "prefix || custom_json || sort_index FROM roster_rows WHERE id = " +
                   std::to_string(row_id)),
            "YNULLEastL1p{\"k\":1}5");
  // Another row of the same roster already has this code, so the rename has to fail on the unique
  // pair of roster and shortcode.
  update["shortcode"] = "a1";
  EXPECT_EQ(error(cmd_roster_rows_update, "roster_rows_update", Json{{"input", update}}),
            "UNIQUE constraint failed: roster_rows.roster_id, roster_rows.shortcode");

  ok(commands::cmd_roster_rows_delete, "roster_rows_delete", Json{{"id", row_id}});
  // Deleting an id that is already gone succeeds and removes nothing more, so four of the five
  // rows are left.
  ok(cmd_roster_rows_delete, "roster_rows_delete", Json{{"id", row_id}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_rows"), 4);
  EXPECT_EQ(ok(cmd_roster_rows_list, "roster_rows_list", Json{{"rosterId", 77}}), Json::array());
}

TEST_F(RosterCommands, TeamSettingsListOrder) {
  int64_t id = add_roster("R");
  // Settings use the positional form here: team name, prefix, suffix, sort_index. The last entry
  // has an empty team name, which is stored like the others, unlike a blank code in a code set.
  Json s = Json::array({Json::array({"Bravo", "b", "", 0}), Json::array({"alpha", "a", "", 0}),
                        Json::array({"Red", "", "", -2}), Json::array({"", "", "", 1})});
  ok(commands::cmd_roster_team_settings_replace, "roster_team_settings_replace",
     Json{{"rosterId", id}, {"settings", s}});
  Json listed = ok(commands::cmd_roster_team_settings_list, "roster_team_settings_list",
                   Json{{"rosterId", id}});
  std::string order;
  for (const auto& t : listed) order += "[" + t["team_name"].get<std::string>() + "]";
  // Red leads with -2 and the empty name closes with 1. The tie at 0 is broken by name without
  // regard to case, so alpha comes before Bravo although it was sent after it.
  EXPECT_EQ(order, "[Red][alpha][Bravo][]");
  EXPECT_EQ(listed[0].dump(),
            R"({"id":3,"roster_id":1,"team_name":"Red","prefix":"","suffix":"","sort_index":-2})");
}

TEST_F(RosterCommands, CodeSetsCreateTrimListGetUpdateDelete) {
  auto create = [&](Json input) {
    return call(commands::cmd_code_sets_create, "code_sets_create", Json{{"input", input}});
  };
  // The name is padded with Unicode blanks outside ASCII, written as UTF-8 bytes, as well as with
  // a tab and plain spaces. All of them have to go, so a trim that knows only ASCII would fail
  // here.
  auto alpha = create({{"name", "\xE3\x80\x80\t alpha \xE2\x80\xA8"}, {"column_count", 2}});
  ASSERT_TRUE(alpha);
  EXPECT_TRUE(alpha->is_number_integer());
  EXPECT_EQ(
      column("SELECT '[' || name || ']' || source || sort_index || IFNULL(description, 'NULL') "
             "FROM roster_code_sets"),
      "[alpha]local0NULL");
  // Once trimmed this is "Alpha", which collides with the stored "alpha": set names are unique
  // without regard to case, while roster shortcodes and the codes inside a set are not folded.
  auto dup = create({{"name", "  Alpha "}, {"column_count", 2}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().outermost(), "UNIQUE constraint failed: roster_code_sets.name");
  // The nearest values outside the allowed range of 2 to 6. Each attempt gets a new name, so the
  // unique rule cannot be what refuses it.
  for (int cc : {1, 7}) {
    auto r = create({{"name", "n" + std::to_string(cc)}, {"column_count", cc}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "CHECK constraint failed: column_count BETWEEN 2 AND 6");
  }
  auto r = create({{"name", "x"}, {"column_count", 2}, {"source", "web"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "CHECK constraint failed: source IN ('local', 'ostvik_standard', 'import')");
  auto beta = create({{"name", "Beta"},
                      {"column_count", 6},
                      {"description", "d"},
                      {"source", "import"},
                      {"source_file", "/b.csv"},
                      {"sort_index", 0}});
  // Made last and with a name that sorts last, so only its sort_index of -1 can bring it to the
  // front of the list. The double blank inside the name has to survive, as trimming touches the
  // ends alone.
  auto first = create({{"name", "zzz inner  blank"}, {"column_count", 3}, {"sort_index", -1}});
  ASSERT_TRUE(beta && first);
  // The command answered a bare integer, so dump() yields its digits for the SQL text. The two
  // rows are what row_count reports for Beta.
  exec("INSERT INTO roster_code_set_rows (set_id, code) VALUES (" + beta->dump() + ", 'a'), (" +
       beta->dump() + ", 'b')");

  Json list = ok(commands::cmd_code_sets_list, "code_sets_list", Json::object());
  std::string order;
  for (const auto& s : list)
    order += s["name"].get<std::string>() + "/" + s["row_count"].dump() + " ";
  EXPECT_EQ(order, "zzz inner  blank/0 alpha/0 Beta/2 ");
  Json got = ok(commands::cmd_code_sets_get, "code_sets_get", Json{{"id", *beta}});
  // Beta is third in the listing. Fetching one set has to give the same record as the list does,
  // row_count included.
  EXPECT_EQ(got, list[2]);
  std::string keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys,
            "id,name,column_count,description,source,source_file,sort_index,created_at,"
            "updated_at,row_count,");
  EXPECT_EQ(ok(cmd_code_sets_get, "code_sets_get", Json{{"id", 999}}), Json());

  // Sets both stamps to the same old moment, so the update must move updated_at away from
  // created_at for the comparison below to give 0.
  exec(
      "UPDATE roster_code_sets SET updated_at = '2000-01-01 00:00:00', created_at = '2000-01-01 "
      "00:00:00'");
  ok(commands::cmd_code_sets_update, "code_sets_update",
     Json{{"input", {{"id", *beta}, {"name", " Gamma "}, {"column_count", 2}, {"sort_index", 4}}}});
  // The long run of characters reads: Gamma, trimmed; 2 columns; description cleared; source still
  // import; source_file cleared; sort_index 4; created_at unchanged; and a final 0 because the
  // stamps now differ. An omitted description or source_file is thus erased, while source is not
  // touched by an update.
  EXPECT_EQ(column("SELECT name || column_count || IFNULL(description, 'NULL') || source || "
                   "IFNULL(source_file, 'NULL') || sort_index || created_at || (updated_at = "
                   "created_at) FROM roster_code_sets WHERE id = " +
                   beta->dump()),
            "Gamma2NULLimportNULL42000-01-01 00:00:000");
  ok(cmd_code_sets_update, "code_sets_update",
     Json{{"input", {{"id", 999}, {"name", "n"}, {"column_count", 2}, {"sort_index", 4}}}});
  // Neither the update nor the delete of an unknown id is an error, and the three sets are still
  // there afterwards.
  ok(commands::cmd_code_sets_delete, "code_sets_delete", Json{{"id", 999}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_code_sets"), 3);
}

TEST_F(RosterCommands, CodeSetRowsKeepEveryColumnAndListInOrder) {
  int64_t set = add_code_set("S");
  // Covers an empty cell beside absent ones, two codes that differ only by case, and a blank code,
  // which is skipped. That is why four rows go in and three come out.
  Json rows =
      Json::array({Json{{"code", "b"}, {"col_b", ""}, {"col_f", "f"}, {"sort_index", 1}},
                   Json{{"code", "B"}, {"sort_index", 1}}, Json{{"code", "z"}, {"sort_index", 0}},
                   Json{{"code", " \t"}, {"sort_index", 0}}});
  ok(commands::cmd_code_set_rows_replace, "code_set_rows_replace",
     Json{{"setId", set}, {"rows", rows}});
  Json listed = ok(commands::cmd_code_set_rows_list, "code_set_rows_list", Json{{"setId", set}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["code"], "z");
  // Both rows have sort_index 1 and the test leaves the order of such a tie open, so either
  // sequence passes.
  EXPECT_EQ(listed[1]["code"].get<std::string>() + listed[2]["code"].get<std::string>() == "bB" ||
                listed[1]["code"].get<std::string>() + listed[2]["code"].get<std::string>() == "Bb",
            true);
  // Picks the lower-case row from whichever place it took. Its id is copied from the answer for
  // the same reason, while the remaining text shows that an empty col_b stays empty and columns
  // that were not sent are null.
  Json b = listed[1]["code"] == "b" ? listed[1] : listed[2];
  EXPECT_EQ(b.dump(), R"({"id":)" + b["id"].dump() +
                          R"(,"set_id":1,"code":"b","col_b":"","col_c":null,)"
                          R"("col_d":null,"col_e":null,"col_f":"f","sort_index":1})");
}

TEST_F(RosterCommands, CodeSetDeleteRemovesRowsAndBothAssignmentsGapsKeepOrder) {
  int64_t tpl = add_template("T"), roster = add_roster("R");
  int64_t a = add_code_set("a"), b = add_code_set("b"), c = add_code_set("c");
  ok(commands::cmd_code_set_rows_replace, "code_set_rows_replace",
     Json{{"setId", b}, {"rows", Json::array({Json{{"code", "x"}, {"sort_index", 0}}})}});
  // The template's list runs against the order in which the sets were created, so an answer sorted
  // by id would be noticed. The positions stored are 0 for c, 1 for b and 2 for a.
  ok(commands::cmd_code_set_assignments_replace_for_template,
     "code_set_assignments_replace_for_template",
     Json{{"templateId", tpl}, {"setIds", Json::array({c, b, a})}});
  ok(commands::cmd_roster_code_set_assignments_replace_for_roster,
     "roster_code_set_assignments_replace_for_roster",
     Json{{"rosterId", roster}, {"setIds", Json::array({b, c})}});
  // The roster is assigned set b as well, but the answer has a single entry: this command reports
  // templates only.
  EXPECT_EQ(ok(commands::cmd_code_set_assignments_for_set, "code_set_assignments_for_set",
               Json{{"setId", b}}),
            Json::array({tpl}));

  ok(commands::cmd_code_sets_delete, "code_sets_delete", Json{{"id", b}});
  EXPECT_EQ(ok(commands::cmd_code_set_assignments_for_template, "code_set_assignments_for_template",
               Json{{"templateId", tpl}}),
            Json::array({c, a}));
  // Removing b takes position 1 with it and the others are not renumbered. The list still reads c,
  // a because only the relative order of the positions matters.
  EXPECT_EQ(column("SELECT sort_index FROM template_code_set_assignments ORDER BY sort_index"),
            "0,2");
  EXPECT_EQ(ok(commands::cmd_roster_code_set_assignments_for_roster,
               "roster_code_set_assignments_for_roster", Json{{"rosterId", roster}}),
            Json::array({c}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_code_set_rows"), 0);
  // One template and one roster remain, so deleting a set removes its assignments but not the
  // owners they belonged to.
  EXPECT_EQ(count("SELECT COUNT(*) FROM roster_templates") + count("SELECT COUNT(*) FROM rosters"),
            2);
  // The two lists stay apart: the roster's list never falls back to its template's.
  ok(cmd_roster_code_set_assignments_replace_for_roster,
     "roster_code_set_assignments_replace_for_roster",
     Json{{"rosterId", roster}, {"setIds", Json::array()}});
  EXPECT_EQ(ok(commands::cmd_roster_code_set_assignments_for_roster,
               "roster_code_set_assignments_for_roster", Json{{"rosterId", roster}}),
            Json::array());
  // The list is decoded before the command body can act on it, so the refusal names the argument
  // and the command instead of a database constraint.
  EXPECT_EQ(
      error(cmd_code_set_assignments_replace_for_template,
            "code_set_assignments_replace_for_template",
            Json{{"templateId", tpl}, {"setIds", Json::array({1.5})}}),
      "invalid args `setIds` for command `code_set_assignments_replace_for_template`: invalid "
      "type: floating point `1.5`, expected i64");
}

}  // namespace
}  // namespace quillmar::roster
