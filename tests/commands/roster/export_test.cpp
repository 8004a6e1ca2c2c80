// The roster exports: TSV byte for byte, the XLSX command's checks around the workbook writer.

#include <filesystem>

#include "commands/roster/commands.h"
#include "core/csv.h"
#include "roster_fixture.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using RosterExport = testing::RosterFixture;

// Checks the text rules for delimited fields and the two roster export commands, which write a
// header and rows to a path and answer the number of rows. The TSV test compares whole files byte
// for byte; the XLSX test looks at the row count, the errors and whether an existing file survives
// a failure. Each command test works in its own temporary folder.
TEST(DelimitedText, TsvLinesAndCsvFields) {
  // Tab, CR and LF each become one space, so "c\r\nd" gets two. Quotes and commas stay as they
  // are, because TSV has no quoting here, and the empty last field leaves a trailing tab.
  EXPECT_EQ(tsv_line({"a\tb", "c\r\nd", "\"q\",", ""}), "a b\tc  d\t\"q\",\t\n");
  EXPECT_EQ(tsv_line({}), "\n");
  EXPECT_EQ(csv_field("plain"), "plain");
  EXPECT_EQ(csv_field(""), "");
  // A comma, a quote or a line break puts the field in quotes, and inner quotes are doubled. Line
  // breaks are kept, unlike in TSV.
  EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_field("line\nbreak\r"), "\"line\nbreak\r\"");
}

TEST_F(RosterExport, TsvIsWrittenByteForByte) {
  testing::TempDir dir;
  fs::path file = dir / "r.tsv";
  Json args = {{"path", file.string()},
               {"header", Json::array({"Code", "Name", "Team"})},
               {"rows", Json::array({Json::array({"007", "A\tB", "x\ry\nz", "extra", "five"}),
                                     Json::array(), Json::array({"1"})})}};
  // The answer counts data rows without the header, and the empty row is one of the three.
  EXPECT_EQ(ok(commands::cmd_rosters_export_tsv, "rosters_export_tsv", args), 3);
  // Rows are neither cut nor padded to the header's width: five fields stay five under three
  // titles, and the empty row is a bare newline.
  EXPECT_EQ(testing::read_file(file), "Code\tName\tTeam\n007\tA B\tx y z\textra\tfive\n\n1\n");

  testing::write_file(file, "old");
  EXPECT_EQ(ok(commands::cmd_rosters_export_tsv, "rosters_export_tsv",
               Json{{"path", file.string()}, {"header", Json::array()}, {"rows", Json::array()}}),
            0);
  // An empty header writes no line at all, whereas an empty row does. The old content is gone.
  EXPECT_EQ(testing::read_file(file), "");
  // Only r.tsv may be in the folder, so no helper file is left behind by the writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The parent folder is not created; the system's error comes back with the path.
  std::string missing = (dir / "nope" / "r.tsv").string();
  EXPECT_EQ(error(commands::cmd_rosters_export_tsv, "rosters_export_tsv",
                  Json{{"path", missing}, {"header", Json::array()}, {"rows", Json::array()}}),
            "write " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(error(commands::cmd_rosters_export_tsv, "rosters_export_tsv",
                  Json{{"path", ""}, {"header", Json::array()}, {"rows", Json::array()}}),
            "TSV path is empty");
  EXPECT_EQ(
      error(commands::cmd_rosters_export_tsv, "rosters_export_tsv",
            Json{{"path", file.string()}, {"header", Json::array({7})}, {"rows", Json::array()}}),
      "invalid args `header` for command `rosters_export_tsv`: invalid type: integer `7`, "
      "expected a string");
}

TEST_F(RosterExport, XlsxAnswersTheRowCountAndKeepsAnOldFileOnARefusedCell) {
  testing::TempDir dir;
  fs::path file = dir / "r.xlsx";
  EXPECT_EQ(ok(commands::cmd_rosters_export_xlsx, "rosters_export_xlsx",
               Json{{"path", file.string()},
                    {"header", Json::array({"7"})},
                    {"rows", Json::array({Json::array({"007"}), Json::array()})}}),
            2);
  // Bytes of a good export, kept to compare with after the refused one.
  std::string before = testing::read_file(file);
  ASSERT_FALSE(before.empty());

  Json wide = Json::array();
  // Only the last of the 16,385 cells has text. Its zero-based column is 16384, one past the last
  // allowed column, 16383. The error names row 0 because the empty header takes up no row.
  for (int i = 0; i < 16385; ++i) wide.push_back(i < 16384 ? "" : "x");
  EXPECT_EQ(
      error(
          commands::cmd_rosters_export_xlsx, "rosters_export_xlsx",
          Json{{"path", file.string()}, {"header", Json::array()}, {"rows", Json::array({wide})}}),
      "xlsx row 0 col 16384: Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
  // The refused export must leave the earlier workbook exactly as it was.
  EXPECT_EQ(testing::read_file(file), before);
  EXPECT_EQ(error(commands::cmd_rosters_export_xlsx, "rosters_export_xlsx",
                  Json{{"path", ""}, {"header", Json::array()}, {"rows", Json::array()}}),
            "XLSX path is empty");
}

}  // namespace
}  // namespace quillmar::roster
