// The subject CSV preview and apply on a real database: every row rule of the preview with its
// summary, and the apply's refusals, its single transaction and its written values.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "subject_csv_fixture.h"

namespace quillmar {
namespace {

using testing::SubjectCsvFixture;

// Runs the preview and the apply of a subject CSV against subjects stored with add(), whose
// returned ids go into the files as Record IDs. A test writes a file with csv(), passes its path
// to preview() or apply(), and reads the database back with text_of() or count(). The preview
// collects errors row by row, while the apply answers with one count or one refusal. They are
// separate calls, so the database can change between them.
class SubjectCsvImport : public SubjectCsvFixture {};

// The header is row 1, and numbers count records, not lines: Cy's name spans two lines, yet Di's
// row after it is 5. The cells after the Record ID are person_id, display_name, grade_or_year,
// team_or_group, jersey_number and is_staff.
TEST_F(SubjectCsvImport, PreviewAppliesEveryRowRule) {
  int64_t ann = add("P1", "Ann", red);
  int64_t bob = add("P2", "Bob", red);
  int64_t cy = add("P3", "Cy", red);
  int64_t di = add("P4", "Di", red);
  int64_t ed = add("P5", "Ed", blue);
  // Flo is stored with no team and an empty jersey number, and her row leaves both cells blank.
  // Neither appears in her changes, so NULL and empty text both compare equal to a blank cell.
  int64_t flo = add("P6", "Flo", red, std::nullopt, "9", std::nullopt, "");
  int64_t gus = add("P7", "Gus", red);
  int64_t hal = add("P8", "Hal", std::nullopt, {}, {}, {}, {}, false, south);
  auto path =
      csv("p.csv",
          fmt::format("{ann},P2,Ann,,,,false\n"         // 2: swaps Person IDs with Bob
                      "{bob},P1,Bob,,,,false\n"         // 3: ... so both clash with the database
                      "{cy},NEW,\"Cy\nJr\",,,,false\n"  // 4: new Person ID, name over two lines
                      "{di},NEW,Di,,,,false\n"          // 5: the same new Person ID again
                      "{flo},P5,Flo,9,,,yes\n"          // 6: P5 is held in another category only
                      "{ann},P1,Ann,,,,false\n"         // 7: repeated Record ID
                      "999999,X,Y,,,,false\n"           // 8: no such subject
                      ",P9,Nobody,,,,false\n"           // 9: no Record ID
                      "{ed},P5,Ed,,,,maybe\n"           // 10: not a boolean word (reader error)
                      "{ed},P5,Ed,,,,false\n"           // 11: unchanged
                      "{gus},P7, ,,,,false\n"           // 12: blank display name
                      "\n"
                      "{hal},P8,Hal,,,,0\n",  // 13: another organization's subject, unchanged
                      fmt::arg("ann", ann), fmt::arg("bob", bob), fmt::arg("cy", cy),
                      fmt::arg("di", di), fmt::arg("ed", ed), fmt::arg("flo", flo),
                      fmt::arg("gus", gus), fmt::arg("hal", hal)));
  Json r = preview(path);

  // The order of the errors is part of the check: first the reader's (10), then the row checks in
  // file order (7, 8, 9, 12), last the Person ID clashes (2, 3, 5). Cy and Di both ask for NEW,
  // and only the later row is refused.
  std::vector<std::tuple<int64_t, Json, std::string>> errors;
  for (const auto& e : r["errors"])
    errors.emplace_back(e["csv_row"].get<int64_t>(), e["record_id"], e["kind"].get<std::string>());
  EXPECT_EQ(errors, (std::vector<std::tuple<int64_t, Json, std::string>>{
                        {10, ed, "invalid_bool"},
                        {7, ann, "duplicate_record_id"},
                        {8, 999999, "record_not_found"},
                        {9, nullptr, "missing_record_id"},
                        {12, gus, "missing_required"},
                        {2, ann, "duplicate_person_id_in_db"},
                        {3, bob, "duplicate_person_id_in_db"},
                        {5, di, "duplicate_person_id_in_csv"},
                    }));
  const Json& e = r["errors"];
  EXPECT_EQ(e[3]["message"], "Row has no Record ID \u2014 add new people in the app, not via CSV.");
  EXPECT_EQ(e[4]["message"], "display_name can't be blank.");
  EXPECT_EQ(e[5]["message"],
            fmt::format("person_id \"P2\" is already used by Record ID {} in the same category. "
                        "Two people can't share a Person ID inside one category.",
                        bob));
  EXPECT_EQ(e[7]["message"],
            fmt::format("person_id \"NEW\" is set on two CSV rows in the same category (also row "
                        "4, Record ID {}). Two people can't share a Person ID inside one category.",
                        cy));
  EXPECT_EQ(e[2]["message"],
            "Record ID 999999 is not in the database. Did you add this row by hand?");

  // Rows 4 and 6 are left, as Ed's row 11 and Hal's row 13 change nothing and are only counted.
  // Flo may take P5 because Ed holds it in blue and she is in red.
  ASSERT_EQ(r["valid_rows"].size(), 2u);
  const Json& cy_row = r["valid_rows"][0];
  EXPECT_EQ(cy_row["record_id"], cy);
  EXPECT_EQ(cy_row["csv_row"], 4);
  EXPECT_EQ(
      cy_row["changes"],
      Json::parse(
          R"([{"field":"person_id","from":"P3","to":"NEW"},{"field":"display_name","from":"Cy","to":"Cy\nJr"}])"));
  EXPECT_EQ(
      cy_row["current"].dump(),
      R"({"person_id":"P3","display_name":"Cy","grade_or_year":"","team_or_group":"","jersey_number":"","is_staff":false})");
  const Json& flo_row = r["valid_rows"][1];
  EXPECT_EQ(flo_row["record_id"], flo);
  EXPECT_EQ(
      flo_row["changes"],
      Json::parse(
          R"([{"field":"person_id","from":"P6","to":"P5"},{"field":"is_staff","from":"false","to":"true"}])"));
  // 10 rows carried a Record ID, one error had none; the invalid_bool row counts in neither.
  EXPECT_EQ(r["summary"].dump(), R"({"total_rows":11,"changes":2,"unchanged":2,"errors":8})");
  EXPECT_EQ(text_of(cy, "external_id"), "P3");  // the preview writes nothing

  auto only_header = preview(csv("h.csv", ""));
  EXPECT_EQ(
      only_header.dump(),
      R"({"valid_rows":[],"errors":[],"summary":{"total_rows":0,"changes":0,"unchanged":0,"errors":0}})");
}

// A row is written only if some value differs, but then all six columns are. Ann's row only turns
// is_staff on, yet her stored empty grade and jersey number become NULL.
TEST_F(SubjectCsvImport, ApplyWritesAllSixValuesInOneTransaction) {
  int64_t ann = add("P1", "Ann", red, u12, "", "Team", "", false);
  int64_t bob = add("P2", "Bob", red);
  int64_t cy = add("P3", "Cy", blue);
  // A fixed old time makes a write visible without waiting for the clock: Bob's must differ from
  // it afterwards and Cy's must still equal it.
  exec("UPDATE subjects SET updated_at = '2000-01-01 00:00:00'");
  auto path = csv("a.csv",
                  fmt::format("{},P1,Ann,,Team,,yes\n{},P2,Robert,10,,7,false\n{},P3,Cy,,,,false\n",
                              ann, bob, cy));
  auto done = apply(path);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(done->dump(), R"({"updated_count":2})");
  EXPECT_EQ(text_of(ann, "is_staff"), "1");
  EXPECT_EQ(text_of(ann, "grade_or_year"), "<null>");  // a stored empty text becomes NULL
  EXPECT_EQ(text_of(ann, "jersey_number"), "<null>");
  EXPECT_EQ(text_of(ann, "team_or_group"), "Team");
  EXPECT_EQ(text_of(bob, "display_name"), "Robert");
  EXPECT_EQ(text_of(bob, "grade_or_year"), "10");
  EXPECT_EQ(text_of(bob, "jersey_number"), "7");
  EXPECT_NE(text_of(bob, "updated_at"), "2000-01-01 00:00:00");
  EXPECT_EQ(text_of(cy, "updated_at"), "2000-01-01 00:00:00");  // unchanged rows are not written

  // Ann's grade and jersey number are NULL by now and still match her blank cells, so a second run
  // finds nothing to write.
  auto again = apply(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"updated_count":0})");
}

// Each case puts a valid rename of Ann on row 2 and the offending row after it. An apply that
// wrote as it went, without undoing it, would leave her as Annie.
TEST_F(SubjectCsvImport, ApplyRefusesAndWritesNothing) {
  int64_t ann = add("P1", "Ann", red);
  int64_t bob = add("P2", "Bob", red);
  int64_t gone = add("P3", "Gone", red);
  const std::string first = fmt::format("{},P1,Annie,,,,false\n", ann);  // a good change up front
  struct Case {
    const char* name;
    std::string body;
    std::string message;  // exact, or a prefix ending in "*"
  };
  // The unique clash has Bob take P1 while Ann keeps it. It is refused with the database's own
  // error, of which only the start is compared.
  const Case cases[] = {
      {"reader error", first + fmt::format("{},P2,Bob,,,,maybe\n", bob),
       "CSV has 1 validation error(s); fix and re-preview before applying."},
      {"no Record ID late in the file",
       first + fmt::format("{},P2,Bob,,,,false\n,P9,New,,,,false\n", bob),
       "row 4 has no Record ID \u2014 preview must have skipped this; refusing to apply"},
      {"repeated Record ID", first + fmt::format("{},P1,Ann,,,,false\n", ann),
       fmt::format(
           "record_id {} appears on more than one row (row 3); fix and re-preview before applying.",
           ann)},
      {"blank display name", first + fmt::format("{},P2, ,,,,false\n", bob),
       "row 3 has a blank display_name; fix and re-preview before applying."},
      {"blank person id", first + fmt::format("{},,Bob,,,,false\n", bob),
       "row 3 has a blank person_id; fix and re-preview before applying."},
      {"deleted after the preview", first + fmt::format("{},P3,Gone,,,,false\n", gone),
       fmt::format("record_id {} no longer exists in the database", gone)},
      {"unique clash", first + fmt::format("{},P1,Bob,,,,false\n", bob),
       "UNIQUE constraint failed*"},
  };
  // The index must keep pointing at the deleted-subject case if cases are added or moved. The
  // preview has to run before the DELETE: its zero errors show that the later refusal comes from
  // the missing subject alone.
  auto path = csv("deleted.csv", cases[5].body);
  EXPECT_EQ(preview(path)["summary"]["errors"], 0);
  exec(fmt::format("DELETE FROM subjects WHERE id = {}", gone));
  for (const auto& c : cases) {
    auto r = apply(csv("r.csv", c.body));
    ASSERT_FALSE(r) << c.name << " answered " << r->dump();
    const std::string& got = r.error().outermost();
    if (c.message.back() == '*')
      EXPECT_EQ(got.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u)
          << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.message) << c.name;
    EXPECT_EQ(text_of(ann, "display_name"), "Ann") << c.name;
  }
  // Ann and Bob remain. The test itself deleted the third subject, so no refused apply added or
  // removed one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 2);
}

}  // namespace
}  // namespace quillmar
