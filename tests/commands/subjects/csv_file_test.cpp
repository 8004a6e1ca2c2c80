// Reading a subject CSV file: the header check, the Record ID and is_staff cells, row numbers
// and the row errors, and the guard that the export puts before formula-like cells.

#include <gtest/gtest.h>

#include "commands/subjects/csv/file_format.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace quillmar::subjects_csv {

using namespace quillmar::commands;
namespace {

// Writes CSV bytes to a temporary file, reads them with read_subject_csv and checks how they are
// split into rows and errors. A bad path or header fails the whole read, while a bad cell or line
// becomes an error entry with its row number and the reading goes on. Rows and errors come back as
// two lists, so a test has to match each against the input through csv_row, where the header is
// row 1. The guard used by the export is checked alone at the end; the reader's tests show it
// being taken off again.
constexpr const char* kHeaderLine =
    "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,is_staff\n";

class SubjectCsvFile : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so it sees only its own bytes. The result type is
  // qualified because inside this class the bare name means the fixture.
  Result<commands::SubjectCsvFile> read(const std::string& bytes) {
    auto path = dir / "s.csv";
    testing::write_file(path, bytes);
    return commands::read_subject_csv(path.string());
  }
  testing::TempDir dir;
};

TEST_F(SubjectCsvFile, HeaderMustBeTheSevenNames) {
  const std::string expected =
      "CSV header doesn't match. Expected: [record_id, person_id, display_name, grade_or_year, "
      "team_or_group, jersey_number, is_staff]. Got: [";
  const std::string tail = "]. Re-export and edit only the values, not the header row.";
  struct Case {
    const char* name;
    std::string file;
    std::string got;  // the "Got" list, or "ok"
  };
  // Blanks around names, a CRLF ending and a byte order mark are accepted; letter case, order and
  // number of names are not. An empty file has an empty "Got" list, which is why acceptance is
  // marked by "ok" and not by an empty text.
  const Case cases[] = {
      {"blanks around the names",
       " record_id , "
       "person_id,display_name,grade_or_year,team_or_group,jersey_number,\tis_staff\r\n",
       "ok"},
      {"bom", std::string("\xEF\xBB\xBF") + kHeaderLine, "ok"},
      {"empty file", "", ""},
      {"bom only", "\xEF\xBB\xBF", ""},
      {"letter case",
       "Record_ID,person_id,display_name,grade_or_year,team_or_group,jersey_number,is_staff\n",
       "Record_ID, person_id, display_name, grade_or_year, team_or_group, jersey_number, is_staff"},
      {"order",
       "person_id,record_id,display_name,grade_or_year,team_or_group,jersey_number,is_staff\n",
       "person_id, record_id, display_name, grade_or_year, team_or_group, jersey_number, is_staff"},
      {"eighth cell",
       "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,is_staff,"
       "notes\n",
       "record_id, person_id, display_name, grade_or_year, team_or_group, jersey_number, is_staff, "
       "notes"},
      {"missing column", "record_id,person_id,display_name\n",
       "record_id, person_id, display_name"},
  };
  for (const auto& c : cases) {
    auto r = read(c.file);
    if (c.got == "ok") {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().outermost());
    } else {
      // Has to stop the test here, because the next line reads the error, which only a failed
      // result has.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().outermost(), expected + c.got + tail) << c.name;
    }
  }

  // The quote is never closed, so the header cannot be parsed at all and fails before its names
  // are compared.
  auto bad_header = read("record_id,\"person_id\n");
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().outermost().rfind("read header: ", 0), 0u)
      << bad_header.error().outermost();
}

TEST_F(SubjectCsvFile, PathFailures) {
  // A path of only blanks counts as empty and is refused before any file is opened.
  auto blank = commands::read_subject_csv(" \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().outermost(), "import path is empty");
  auto missing = read_subject_csv((dir / "none.csv").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "open CSV: No such file or directory (os error 2)");
}

TEST_F(SubjectCsvFile, RecordIdCells) {
  // Blanks around the number, one sign and leading zeros are accepted, and "007" is decimal 7.
  // Both ends of the 64-bit range still fit; 9223372036854775808 is one past the upper end and is
  // refused, as is "12.0".
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"12", 12},
      {" 12 ", 12},
      {"+12", 12},
      {" +12 ", 12},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12.0", std::nullopt},
      {"abc", std::nullopt},
      {"+-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  std::string body;
  // The cell is quoted so that its blanks reach the reader as part of the value. The rows stop
  // after three cells, which is allowed.
  for (const auto& [cell, _] : cases) body += std::string("\"") + cell + "\",P,N\n";
  auto r = read(kHeaderLine + body);
  ASSERT_TRUE(r) << r.error().outermost();
  // Accepted and refused cases land in separate lists, each in file order, so each list needs its
  // own position while i walks the cases.
  size_t row = 0, err = 0;
  for (uint64_t i = 0; i < std::size(cases); ++i) {
    const auto& [cell, want] = cases[i];
    if (want) {
      ASSERT_LT(row, r->rows.size()) << cell;
      EXPECT_EQ(r->rows[row].record_id, want) << cell;
      // The first case has i = 0 and stands on row 2, below the header.
      EXPECT_EQ(r->rows[row++].csv_row, i + 2) << cell;
    } else {
      ASSERT_LT(err, r->errors.size()) << cell;
      const auto& e = r->errors[err++];
      EXPECT_EQ(e.kind, "invalid_record_id") << cell;
      EXPECT_EQ(e.message,
                "Record ID \"" + std::string(trim_white_space(cell)) + "\" is not a number.");
      EXPECT_EQ(e.csv_row, i + 2) << cell;
      // The error cannot name a record, because the cell that should identify it is what could not
      // be read.
      EXPECT_FALSE(e.record_id);
    }
  }
  EXPECT_EQ(row + err, std::size(cases));
}

TEST_F(SubjectCsvFile, StaffWordsAndShortRows) {
  // The seventh cell is is_staff. Yes, y, 1 and true count as true in any case; no, 0, a blank
  // cell and a cell that is not there count as false. Cells beyond the seventh are ignored.
  auto r = read(std::string(kHeaderLine) +
                "1,P,N,,,,YES\n2,P,N,,,,y\n3,P,N,,,,1\n4,P,N,,,,No\n5,P,N,,,,0\n6,P,N,,,, \n"
                "7,P,N\n8,P,N,,,,2\n,P,N,,,,maybe\n9,P,N,,,,TRUE,extra,cells\n");
  ASSERT_TRUE(r);
  std::vector<std::pair<int64_t, bool>> got;
  for (const auto& row : r->rows) got.emplace_back(*row.record_id, row.is_staff);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, bool>>{{1, true},
                                                        {2, true},
                                                        {3, true},
                                                        {4, false},
                                                        {5, false},
                                                        {6, false},
                                                        {7, false},
                                                        {9, true}}));
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_EQ(r->errors[0].message, "is_staff value \"2\" should be true or false.");
  // The Record ID is passed on when it could be read; the "maybe" row has none, so its error has
  // none.
  EXPECT_EQ(r->errors[0].record_id, 8);
  EXPECT_EQ(r->errors[1].message, "is_staff value \"maybe\" should be true or false.");
  EXPECT_FALSE(r->errors[1].record_id);
  // "maybe" is the ninth record, and the header takes row 1.
  EXPECT_EQ(r->errors[1].csv_row, 10u);
}

TEST_F(SubjectCsvFile, CellsRowNumbersAndParseErrors) {
  // Row numbers count records, not lines. Empty lines are skipped without a number, and the value
  // over two lines uses one: Ann is 2, the bad bytes 3, the guarded row 4, the blanks 5, the empty
  // quoted cell 6 and the open quote 7.
  auto r =
      read(std::string(kHeaderLine) +
           "\n"
           " 1 , P-1 ,\" Ann\nSmith \",  ,9,'-17,false\n"  // a value over two lines, then a guard
           "\n"
           "2,bad\xFF,Bob\n"  // invalid UTF-8: this row only
           "3,'abc,'=x,' =y,'+1,'@a,\n"
           "   \n"   // blanks: a row with no Record ID
           "\"\"\n"  // one empty quoted cell: likewise
           "4,\"open");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rows.size(), 4u);
  const auto& ann = r->rows[0];
  EXPECT_EQ(ann.csv_row, 2u);
  EXPECT_EQ(ann.person_id, "P-1");
  // Trimming takes the outer blanks, even those inside the quotes, and leaves the line feed in the
  // middle.
  EXPECT_EQ(ann.display_name, "Ann\nSmith");
  EXPECT_EQ(ann.grade_or_year, "");
  EXPECT_EQ(ann.team_or_group, "9");
  // The apostrophe before a guard character is removed, so the value is what the export started
  // from.
  EXPECT_EQ(ann.jersey_number, "-17");
  const auto& three = r->rows[1];
  EXPECT_EQ(three.csv_row, 4u);
  EXPECT_EQ(three.person_id, "'abc");  // no guard character after the apostrophe: kept
  EXPECT_EQ(three.display_name, "=x");
  // A blank follows the apostrophe, and the export puts no guard before a blank, so the apostrophe
  // belongs to the value.
  EXPECT_EQ(three.grade_or_year, "' =y");
  EXPECT_EQ(three.team_or_group, "+1");
  EXPECT_EQ(three.jersey_number, "@a");
  EXPECT_EQ(r->rows[2].csv_row, 5u);
  EXPECT_FALSE(r->rows[2].record_id);
  EXPECT_EQ(r->rows[3].csv_row, 6u);
  EXPECT_FALSE(r->rows[3].record_id);
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_EQ(r->errors[0].kind, "parse_error");
  EXPECT_EQ(r->errors[0].csv_row, 3u);
  // Only the start is fixed; the reason after it differs between bad bytes and an open quote.
  EXPECT_EQ(r->errors[0].message.rfind("Couldn't parse this row: ", 0), 0u);
  EXPECT_EQ(r->errors[1].kind, "parse_error");
  EXPECT_EQ(r->errors[1].csv_row, 7u);
}

// Only the first character decides: "a=b" and " =x" stay as they are. A leading apostrophe is not
// a trigger, so "'abc" does not get a second one.
TEST(SubjectCsvGuard, FormulaLikeCellsGetAnApostrophe) {
  const std::pair<const char*, const char*> cases[] = {
      {"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},  {"-17", "'-17"}, {"@x", "'@x"},    {"\tx", "'\tx"},
      {"\rx", "'\rx"},           {" =x", " =x"}, {"", ""},        {"'abc", "'abc"}, {"a=b", "a=b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(commands::guard_csv_cell(in), out) << in;
}

}  // namespace
}  // namespace quillmar::subjects_csv
