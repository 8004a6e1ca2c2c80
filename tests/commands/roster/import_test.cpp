// Roster file import: text files cut into rows, workbooks written by openpyxl, xlwt and by
// hand, header recognition against position mode, and the error texts.

#include <filesystem>

#include "commands/roster/commands.h"
#include "platform/process.h"
#include "roster_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using RosterImport = testing::RosterFixture;

// One row as "role:value" for each non-null role, then "cols:" with the cells joined by ",".
std::string summary(const Json& row) {
  // Parts follow the key order of the answer's object, so the expected texts also fix that order.
  // Each part is added with a leading space, and substr(1) drops the first one. A row with neither
  // a role nor cols becomes "-", so an all-empty row still shows in the digest.
  std::string out;
  for (const auto& [key, value] : row.items()) {
    if (key == "cols") {
      // In header mode cols is an empty array and not null, so the null check below would not
      // leave it out.
      if (value.empty()) continue;
      out += " cols:";
      // Empty cells keep their comma. The positional row ",,c" has the cols "" and "c", which
      // print as "cols:,c".
      for (size_t i = 0; i < value.size(); ++i) out += (i ? "," : "") + value[i].get<std::string>();
    } else if (!value.is_null()) {
      out += " " + key + ":" + value.get<std::string>();
    }
  }
  return out.empty() ? "-" : out.substr(1);
}

// headers joined by "|", then each row's summary after " / ".
std::string digest(const Json& answer) {
  std::string out;
  // A file read by position has no headers, so its digest starts directly with " / ". That is how
  // an expected text shows which mode was chosen.
  for (size_t i = 0; i < answer["headers"].size(); ++i)
    out += (i ? "|" : "") + answer["headers"][i].get<std::string>();
  for (const auto& row : answer["rows"]) out += " / " + summary(row);
  return out;
}

// The cases show how text is cut. The separator follows the content and not the file's ending:
// tab.csv splits at its tab and keeps "name,x" whole, while comma.tsv splits at commas. Quotes
// work in the middle of a cell too, so ab"c,d"e is the one cell "abc,de". Lines are cut before
// quotes are looked at, so a quoted line break in break.csv starts a new row, and an unclosed
// quote ends with its line.
TEST_F(RosterImport, TextFilesBecomeRows) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Each first line taken as headers here names a shortcode column, by a word such as "code", "id"
  // or "key". "Name,Number,Team" names none, so it becomes a data row. By position, the first cell
  // is the shortcode, the second is the name, and cols starts again at the second and holds at
  // most five cells: a to h gives b,c,d,e,f. When two headers name one role, the first column
  // wins, as Code does over key and SHORT-CODE in roles.csv. Blank lines are dropped, but ",," is
  // kept as an empty row.
  const Case cases[] = {
      {"crlf.csv", "Short Code,First Name,Last Name,#\r\nA1,Ann,Lee,7\r\n",
       "short code|first name|last name|# / shortcode:A1 first_name:Ann last_name:Lee"},
      {"lf.csv", "Short Code,First Name,Last Name,#\nA1,Ann,Lee,7",
       "short code|first name|last name|# / shortcode:A1 first_name:Ann last_name:Lee"},
      {"blank.csv", "\n  \nshortcode,name\n\n a , b \n \t\r\nB,\n\n",
       "shortcode|name / shortcode:a name:b / shortcode:B"},
      // A lone CR does not end the line; it stays inside the second header cell.
      {"cr.csv", "shortcode,name\rX\nA,B\n", "shortcode|name\rx / shortcode:A"},
      {"tab.csv", "code\tname,x\nA\tB,C\n", "code|name,x / shortcode:A"},
      {"comma.tsv", "ID,Player\n1,Ann\n", "id|player / shortcode:1 name:Ann"},
      {"midquote.csv", "shortcode,name\nA,ab\"c,d\"e\n",
       "shortcode|name / shortcode:A name:abc,de"},
      {"doubled.csv", "shortcode,name\nA,\"\"\nB,\"say \"\"hi\"\"\"\n",
       "shortcode|name / shortcode:A / shortcode:B name:say \"hi\""},
      {"unclosed.csv", "shortcode,name\nA,\"open,still\n",
       "shortcode|name / shortcode:A name:open,still"},
      {"break.csv", "shortcode,name\nA,\"two\nlines\"\n",
       "shortcode|name / shortcode:A name:two / shortcode:lines"},
      {"bom.csv", "\xEF\xBB\xBFshortcode,name\nA,B\n", "shortcode|name / shortcode:A name:B"},
      {"positional.txt", "Name,Number,Team\n A1 , Bob ,x\nZ\n,,c\n",
       " / shortcode:Name name:Number cols:Number,Team / shortcode:A1 name:Bob cols:Bob,x / "
       "shortcode:Z / cols:,c"},
      {"wide.csv", "a,b,c,d,e,f,g,h\n", " / shortcode:a name:b cols:b,c,d,e,f"},
      {"roles.csv", "Code,Team,School,key,SHORT-CODE,Given_Name\nA,T,S,K,X,G\n",
       "code|team|school|key|short-code|given_name / shortcode:A first_name:G team:T"},
      {"ragged.csv", "shortcode,name,team\nA\nB,N,T,extra\n,,\n",
       "shortcode|name|team / shortcode:A / shortcode:B name:N team:T / -"},
      {"header-only.CSV", "Shortcode,Jersey\n", "shortcode|jersey"},
      {"upper.Txt", "ÉQUIPE,Key\nx,y\n", "équipe|key / shortcode:y"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    fs::path file = dir / c.name;
    testing::write_file(file, c.bytes);
    Json answer =
        ok(commands::cmd_roster_import_read, "roster_import_read", {{"path", file.string()}});
    // Every text ending, .csv and .txt included, answers with the kind "tsv".
    EXPECT_EQ(answer["source_kind"], "tsv") << c.name;
    EXPECT_EQ(digest(answer), c.expected) << c.name;
  }
}

// The digest leaves out null roles and empty cols, so only a comparison of the whole dump shows
// that every key is present and in order. The jersey "07" also shows that text cells keep their
// leading zero.
TEST_F(RosterImport, AnswerKeepsEveryKeyInOrder) {
  testing::TempDir dir;
  fs::path file = dir / "r.csv";
  testing::write_file(file, "shortcode,jersey\n A1 ,07\n");
  EXPECT_EQ(
      ok(commands::cmd_roster_import_read, "roster_import_read", {{"path", file.string()}}).dump(),
      R"({"source_kind":"tsv","headers":["shortcode","jersey"],"rows":[{"shortcode":"A1",)"
      R"("name":null,"first_name":null,"last_name":null,"jersey":"07","position":null,)"
      R"("team":null,"conf":null,"league":null,"prefix":null,"suffix":null,"cols":[]}]})");
}

TEST_F(RosterImport, RefusedPathsAndFiles) {
  testing::TempDir dir;
  // Writes the file and returns its full path, since the refusals repeat the path they were given.
  auto put = [&](const char* name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    std::string expected;
  };
  // This file is never written. The upper-case ending passes the type check, yet the refusal
  // differs from that of the missing r.xlsx below, which reports the I/O error.
  const std::string missing_xlsx = (dir / "A.XLSX").string();
  const std::string text_xlsx = put("text.xlsx", "shortcode,name\n");
  const std::string text_xls = put("text.xls", "shortcode,name\n");
  // The paths with an unsupported ending name files that do not exist, so these cases also show
  // that the ending is checked before the file is opened. Both workbook endings share the "open
  // xlsx" prefix, .xls included.
  const Case cases[] = {
      {"", "import path is empty"},
      {(dir / "a.ods").string(), "unsupported file type: " + (dir / "a.ods").string() +
                                     " (expected .tsv, .csv, .xlsx, .xls)"},
      {"a", "unsupported file type: a (expected .tsv, .csv, .xlsx, .xls)"},
      {"r.xlsb", "unsupported file type: r.xlsb (expected .tsv, .csv, .xlsx, .xls)"},
      {missing_xlsx, "open xlsx " + missing_xlsx + ": Cannot detect file format"},
      {(dir / "none" / "r.csv").string(),
       "read " + (dir / "none" / "r.csv").string() + ": No such file or directory (os error 2)"},
      {(dir / "none" / "r.xlsx").string(),
       "open xlsx " + (dir / "none" / "r.xlsx").string() +
           ": I/O error: No such file or directory (os error 2)"},
      {put("bad.csv", "shortcode\n\xC3\x28\n"),
       "read " + (dir / "bad.csv").string() + ": stream did not contain valid UTF-8"},
      {put("blank.tsv", " \n\r\n\t\n\n"), "file is empty"},
      {text_xlsx, "open xlsx " + text_xlsx + ": Xlsx error: Not a zip archive"},
      {text_xls, "open xlsx " + text_xls + ": Xls error: read error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error(commands::cmd_roster_import_read, "roster_import_read", {{"path", c.path}}),
              c.expected)
        << c.path;
  // A path that is not a string is refused while the arguments are decoded, so the message names
  // the argument and the command, not a file.
  EXPECT_EQ(error(commands::cmd_roster_import_read, "roster_import_read", {{"path", 7}}),
            "invalid args `path` for command `roster_import_read`: invalid type: integer `7`, "
            "expected a string");
}

// Workbooks made by the repo's script with openpyxl, xlwt and zipfile, once for this program.
class RosterWorkbooks : public RosterImport {
 public:
  // GoogleTest calls this once before the suite's first test, so the Python script runs once and
  // the tests share its files. A failure is only recorded here, and SetUp then reports it for each
  // test.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    auto run = platform::run_process(
        "/usr/bin/python3", {QUILLMAR_SOURCE_DIR "/tests/commands/roster/make_import_workbooks.py",
                             dir_->path().string()});
    made_ = run && run->success();
    if (!made_)
      std::fprintf(stderr,
                   "making the workbooks failed (are python3-openpyxl and python3-xlwt "
                   "installed?): %s\n",
                   run ? run->stderr_text.c_str() : run.error().chain().c_str());
  }
  static void TearDownTestSuite() { delete dir_; }

  // A fatal failure in SetUp keeps the test body from running, so no test goes on to read
  // workbooks that were not made.
  void SetUp() override { ASSERT_TRUE(made_) << "the workbooks could not be made"; }
  std::string path(const char* name) { return (dir_->path() / name).string(); }
  Json import(const char* name) {
    return ok(commands::cmd_roster_import_read, "roster_import_read", {{"path", path(name)}});
  }

  // Static because GoogleTest builds a new fixture object for each test. The suite owns the
  // directory from SetUpTestSuite until TearDownTestSuite deletes it, and path() is valid only in
  // between.
  static inline testing::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

TEST_F(RosterWorkbooks, CellsTurnIntoText) {
  struct Case {
    const char* file;
    std::string expected;
  };
  // Dates come through as the serial stored in the file, with no correction for the workbook's
  // date system. The two .xls cases differ by 1462, the days between the 1900 and 1904 systems:
  // 45352 - 1462 = 43890, with the .25 for the time of day unchanged.
  const Case cases[] = {
      // 7 and 7.0 alike; dates as serial numbers; #N/A as its kind; -0 as 0; the used range
      // starts at B2, so Code is the first column, and runs to H, so the header row has two
      // empty cells.
      {"values.xlsx",
       "code|number|position|team|league|| / shortcode:7 jersey:7 position:7.5 team:true "
       "league:false / shortcode:45352 jersey:#NA position:45352.75 team:0.1 league:0 / "
       "shortcode:123456789012345700 jersey:1000000000000000 / -"},
      // Position mode pads every row to the range's width.
      {"positional.xlsx",
       " / shortcode:Name name:Number cols:Number,Team / shortcode:A1 name:Bob cols:Bob, / "
       "cols:,only team"},
      // Sheet order is the workbook's, not the part names'; rich runs join, phonetic runs do
      // not count; inline strings, cached formula text, errors and booleans.
      {"parts.xlsx",
       "short_code|first name|team|jersey|pos / shortcode:K7 first_name:Ann & Co jersey:#Div0 "
       "position:true team:X / shortcode:-12 first_name:#GettingData"},
      {"roster.xls",
       "shortcode|jersey|name|conf|league / shortcode:A1 name:Ann jersey:7 conf:45352 "
       "league:45352.25 / shortcode:B2 jersey:7.5"},
      {"roster-1904.xls",
       "shortcode|jersey|name|conf|league / shortcode:A1 name:Ann jersey:7 conf:43890 "
       "league:43890.25 / shortcode:B2 jersey:7.5"},
  };
  for (const auto& c : cases) {
    Json answer = import(c.file);
    // Both workbook formats answer "xlsx", the older .xls files included.
    EXPECT_EQ(answer["source_kind"], "xlsx") << c.file;
    EXPECT_EQ(digest(answer), c.expected) << c.file;
  }
}

TEST_F(RosterWorkbooks, OddCaseEndingsAndEmptySheets) {
  // copy_file fails when its target exists, so the copies need names that nothing else uses in the
  // suite's shared directory. Comparing each copy with its source leaves the ending's case as the
  // only difference.
  fs::copy_file(path("values.xlsx"), path("COPY.XLSX"));
  fs::copy_file(path("roster.xls"), path("copy.Xls"));
  EXPECT_EQ(digest(import("COPY.XLSX")), digest(import("values.xlsx")));
  EXPECT_EQ(digest(import("copy.Xls")), digest(import("roster.xls")));
  // An empty sheet is refused by its name, unlike a blank text file, which gets "file is empty".
  EXPECT_EQ(error(commands::cmd_roster_import_read, "roster_import_read",
                  {{"path", path("blank-first.xlsx")}}),
            "sheet 'Blank' is empty");
}

}  // namespace
}  // namespace quillmar::roster
