// The import answer written straight as text against the same answer built as a value and
// dumped: the same bytes for awkward cells, and for text that is not UTF-8.

#include "commands/roster/import_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/dispatch.h"
#include "core/json_write.h"
#include "roster_fixture.h"
#include "support/awkward_cells.h"
#include "support/temp_dir.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Both answers for `rows`, each as the dispatcher would send it: the text, or the refusal
// after "refused: ".
struct Answers {
  std::string dumped;
  std::string written;
};
Answers both_answers(std::string_view kind, const Rows& rows) {
  auto row_at = [&](size_t i, size_t) { return rows[i]; };
  size_t bytes = 0;
  for (const auto& row : rows)
    for (const auto& cell : row) bytes += cell.size();
  Answers out;
  auto dumped = to_answer_text(commands::build_roster_import(kind, rows.size(), row_at));
  out.dumped = dumped ? *dumped : "refused: JSON error: " + dumped.error().outermost();
  auto written = commands::write_roster_import(kind, rows.size(), row_at, bytes);
  out.written = written ? written->text : "refused: " + written.error().outermost();
  return out;
}

const std::vector<std::string>& kAwkward = testing::kAwkwardCells;

TEST(RosterImportText, WrittenTextIsTheDumpOfTheValue) {
  Rows header_mode = {{"Shortcode", "Name", "First", "Last", "No", "Pos", "Team", "Conf", "League",
                       "Prefix", "Suffix", "Notes"}};
  Rows positional = {};
  // Every awkward cell in every column, shifted row by row, and rows of every length.
  for (size_t r = 0; r < kAwkward.size(); ++r) {
    std::vector<std::string> row;
    for (size_t c = 0; c < 12; ++c) row.push_back(kAwkward[(r + c) % kAwkward.size()]);
    header_mode.push_back(row);
    positional.push_back(row);
    header_mode.push_back(std::vector<std::string>(row.begin(), row.begin() + long(r % 12)));
    positional.push_back(std::vector<std::string>(row.begin(), row.begin() + long(r % 7)));
  }
  struct Case {
    const char* what;
    std::string_view kind;
    Rows rows;
  };
  const Case cases[] = {
      {"header mode", "tsv", header_mode},
      {"position mode", "xlsx", positional},
      // Roles named out of order and twice, and a header with awkward words of its own.
      {"scattered roles",
       "tsv",
       {{"", "Team", "KEY", "\xC3\x89quipe \"x\"", "code", "Given_Name", "\x01"},
        {"a", "b", "c", "d", "e", "f", "g"},
        kAwkward}},
      {"header only", "tsv", {{"shortcode", "jersey"}}},
      {"one positional row", "xlsx", {{"a"}}},
      {"no rows", "tsv", {}},
      {"empty first row", "tsv", {{}, {"x", "y"}}},
  };
  for (const auto& c : cases) {
    Answers a = both_answers(c.kind, c.rows);
    EXPECT_EQ(a.written, a.dumped) << c.what;
    EXPECT_EQ(a.written.rfind("{\"source_kind\":", 0), 0u) << c.what << ": " << a.written;
  }
}

TEST(RosterImportText, TextThatIsNotUtf8IsWrittenAsTheValueIs) {
  struct Case {
    const char* what;
    Rows rows;
  };
  const std::string lone = "ok\xC3\x28", stray = "\xFF", cut = "ab\xE2\x82", overlong = "\xC0\xAF",
                    surrogate = "\xED\xA0\x80";
  const Case cases[] = {
      {"a role's cell", {{"shortcode", "name"}, {"A", "B"}, {"C", lone}}},
      {"the first of two", {{"shortcode", "name"}, {"A", stray}, {cut, "B"}}},
      {"a cut sequence at the end", {{"shortcode"}, {cut}}},
      {"an overlong form", {{"shortcode", "team"}, {"A", overlong}}},
      {"a surrogate", {{"shortcode", "team"}, {surrogate, "T"}}},
      {"a header word", {{"shortcode", "x" + stray}, {"A"}}},
      {"a positional cell", {{"a", "b", "c", surrogate}}},
      {"a positional cell past the cols", {{"a", "b", "c", "d", "e", "f", stray}}},
      {"a column no role names", {{"shortcode", "notes"}, {"A", lone}}},
  };
  for (const auto& c : cases) {
    Answers a = both_answers("tsv", c.rows);
    EXPECT_EQ(a.written, a.dumped) << c.what;
  }
  // Each broken sequence is one U+FFFD, and the answer is no refusal.
  const std::string written = both_answers("tsv", cases[1].rows).written;
  EXPECT_NE(written.find("\"name\":\"\xEF\xBF\xBD\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"shortcode\":\"ab\xEF\xBF\xBD\""), std::string::npos) << written;
  EXPECT_EQ(written.rfind("{\"source_kind\":", 0), 0u) << written;
}

// The command as the page calls it, through the table and the dispatcher: the text the page
// receives is the dump of the value.
using RosterImportAnswer = testing::RosterFixture;

TEST_F(RosterImportAnswer, ThePageReceivesTheDumpOfTheValue) {
  testing::TempDir dir;
  const std::string text = "Shortcode,Name,Team\n A1 ,Zo\xC3\xAB \"Z\",\n,,\nB\\2,\t,T\x01\n";
  const auto file = dir / "r.csv";
  testing::write_file(file, text);
  auto rows = commands::text_import_rows(text);
  ASSERT_TRUE(rows);

  bool answered_ok = false;
  std::string body;
  commands::CommandCall call{"roster_import_read", Json{{"path", file.string()}}, app_, {}};
  call.reply = ReplyHandle([&](bool ok, const std::string& text) {
    answered_ok = ok;
    body = text;
  });
  const CommandEntry* entry = find_command("roster_import_read");
  ASSERT_NE(entry, nullptr);
  commands::run_command_body(*entry, std::move(call));
  EXPECT_TRUE(answered_ok) << body;
  EXPECT_EQ(body, both_answers("tsv", *rows).dumped);
  EXPECT_NE(body.find("\"name\":\"Zo\xC3\xAB Z\""), std::string::npos) << body;
}

}  // namespace
}  // namespace quillmar::roster
