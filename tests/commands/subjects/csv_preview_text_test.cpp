// The preview's answer written straight as text against the same answer built as a value and
// dumped: the same bytes for awkward cells and every kind of row error, and the same refusal
// for a stored text that is not UTF-8; and the command through the table and the dispatcher.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "commands/subjects/csv/preview_answer.h"
#include "core/csv.h"
#include "core/json_optional.h"
#include "core/json_write.h"
#include "platform/file_io.h"
#include "subject_csv_fixture.h"
#include "support/awkward_cells.h"

namespace quillmar {
namespace {

using namespace quillmar::commands;

using Rows = std::vector<std::vector<std::string>>;

// The reference: the preview's answer built as a value, as the command answered it before it
// wrote its text straight.
Json values_json(const CsvSubjectValues& v) {
  Json j = Json::object();
  for (size_t k = 0; k < kTextColumns.size(); ++k)
    j[std::string(kTextColumns[k])] = std::string(v.texts[k]);
  j["is_staff"] = v.is_staff;
  return j;
}

Json changed_row_json(const CsvChangedRow& row) {
  Json changes = Json::array();
  for (const auto& ch : compare_values(row.current, row.proposed))
    changes.push_back({{"field", std::string(ch.field)},
                       {"from", std::string(ch.from)},
                       {"to", std::string(ch.to)}});
  Json j = Json::object();
  j["record_id"] = row.record_id;
  j["csv_row"] = row.csv_row;
  j["changes"] = std::move(changes);
  j["current"] = values_json(row.current);
  j["proposed"] = values_json(row.proposed);
  return j;
}

Json error_json(const CsvImportError& e) {
  Json j = Json::object();
  j["csv_row"] = e.csv_row;
  j["record_id"] = json_or_null(e.record_id);
  j["kind"] = std::string(e.kind);
  j["message"] = e.message;
  return j;
}

Json build_subject_csv_preview(const CsvPreview& preview) {
  Json valid_rows = Json::array();
  preview.for_each_changed(
      [&](const CsvChangedRow& row) { valid_rows.push_back(changed_row_json(row)); });
  Json errors = Json::array();
  for (size_t i = 0; i < preview.errors().size(); ++i)
    errors.push_back(error_json(preview.errors()[i]));

  Json summary = Json::object();
  summary["total_rows"] = preview.total_rows();
  summary["changes"] = valid_rows.size();
  summary["unchanged"] = preview.unchanged();
  summary["errors"] = errors.size();
  Json out = Json::object();
  out["valid_rows"] = std::move(valid_rows);
  out["errors"] = std::move(errors);
  out["summary"] = std::move(summary);
  return out;
}

const std::vector<std::string>& kAwkward = testing::kAwkwardCells;

class SubjectCsvPreviewText : public testing::SubjectCsvFixture {
 protected:
  // The file `name` holding `rows` under the header, each written as the export writes it.
  std::string file(const std::string& name, const Rows& rows) {
    std::string body;
    for (const auto& row : rows) body += csv_record(row);
    return csv(name, body);
  }

  // Both answers for the file at `path`, each as the dispatcher would send it: the text, or
  // the refusal after "refused: ".
  struct Answers {
    std::string dumped;
    std::string written;
  };
  Answers both_answers(const std::string& path) {
    Answers out;
    auto read = read_subject_csv(path);
    EXPECT_TRUE(read) << read.error().chain();
    if (!read) return out;
    auto preview = check_subject_csv(pool(), std::move(*read));
    EXPECT_TRUE(preview) << preview.error().chain();
    if (!preview) return out;
    auto dumped = to_answer_text(build_subject_csv_preview(*preview));
    out.dumped = dumped ? *dumped : "refused: JSON error: " + dumped.error().outermost();
    auto written = write_subject_csv_preview(*preview);
    out.written = written ? written->text : "refused: " + written.error().outermost();
    return out;
  }

  // The command as the page calls it: whether it answered, and the text the page receives
  // (for a refusal, the message it carries).
  std::pair<bool, std::string> through_dispatcher(const std::string& path) {
    std::pair<bool, std::string> out{false, "no answer"};
    CommandCall call{"subjects_import_csv_preview", Json{{"path", path}}, app(), {}};
    call.reply = ReplyHandle([&](bool ok, const std::string& body) {
      out = {ok, ok ? body : parse_json(body).value().get<std::string>()};
    });
    const CommandEntry* entry = find_command("subjects_import_csv_preview");
    if (!entry) return {false, "no such command"};
    run_command_body(*entry, std::move(call));
    return out;
  }
};

TEST_F(SubjectCsvPreviewText, WrittenTextIsTheDumpOfTheValue) {
  const size_t n = kAwkward.size();
  auto awk = [&](size_t i) { return kAwkward[i % n]; };
  Rows rows;
  // Stored subjects holding awkward values, each row changing them to other awkward values.
  for (size_t r = 0; r < n; ++r) {
    int64_t id =
        add(awk(r) + std::to_string(r), "N" + awk(r + 1), r % 2 ? red : blue,
            r % 6 == 3 ? std::optional<int64_t>(u12) : std::nullopt, awk(r + 2), awk(r + 3),
            r % 4 ? std::optional<std::string>(awk(r + 4)) : std::nullopt, r % 2 == 0);
    const char* staff[] = {"YES", "n", "", " True ", "0"};
    rows.push_back({std::to_string(id), r % 2 ? awk(r) + std::to_string(r) : "Q" + awk(r + 5),
                    "M" + awk(r + 6), awk(r + 7), r % 5 ? awk(r + 8) : awk(r + 3), awk(r + 9),
                    staff[r % 5]});
  }
  // The leading apostrophe comes off before a guard character only.
  int64_t guarded = add("P-g", "G", red);
  rows.push_back({std::to_string(guarded), "'=P9", "'+x", "'abc", "' =y", "'-17", "false"});
  int64_t same = add("P-s", "Same", red, {}, "9", "Team", "4", true);
  rows.push_back({std::to_string(same), " P-s ", "Same", "9", "Team", "4", "y"});
  // Every kind of row error, their messages quoting awkward cells.
  int64_t ann = add("P-a", "Ann", red);
  int64_t bob = add("P-b", "Bob", red);
  int64_t cy = add("P-c", "Cy", red);
  int64_t di = add("P-d", "Di", red);
  const std::string clash = "Zo\xC3\xAB \"q\"\\\x01";
  rows.push_back({std::to_string(ann), clash, "Ann", "", "", "", "false"});
  rows.push_back({std::to_string(bob), clash, "Bob", "", "", "", "false"});
  rows.push_back({std::to_string(cy), "P-d", "Cy", "", "", "", "false"});
  rows.push_back({std::to_string(di), "P-d", "", "", "", "", "false"});
  rows.push_back({"", "P", "Nobody", "", "", "", "false"});
  rows.push_back({std::to_string(ann), "P-a", "Ann", "", "", "", "false"});
  rows.push_back({"999999", "P", "N", "", "", "", "false"});
  rows.push_back({"-5", "P", "N", "", "", "", "false"});
  rows.push_back({std::to_string(same) + "0", "P", "N", "", "", "", "false"});
  rows.push_back({"abc\"x\xE2\x80\xA8", "P", "N", "", "", "", "false"});
  rows.push_back({std::to_string(guarded), "P", "N", "", "", "", "maybe\x01\xF0\x9F\x98\x80"});
  rows.push_back({"", "P", "N", "", "", "", "\\no"});
  rows.push_back({std::to_string(guarded), "", "N", "", "", "", "false"});
  std::string path = file("awkward.csv", rows);
  // A row that is not UTF-8, and a quoted cell left open at the end.
  testing::write_file(path, platform::read_whole_file(path).value() + "1,P\xFF,N\n2,\"open");

  Answers a = both_answers(path);
  EXPECT_EQ(a.written, a.dumped);
  Json answer = parse_json(a.written).value();
  std::set<std::string> kinds;
  for (const auto& e : answer["errors"]) kinds.insert(e["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::set<std::string>{
                       "parse_error", "invalid_record_id", "invalid_bool", "missing_record_id",
                       "duplicate_record_id", "record_not_found", "missing_required",
                       "duplicate_person_id_in_csv", "duplicate_person_id_in_db"}));
  EXPECT_EQ(answer["valid_rows"].size(), n + 2) << a.written;
  EXPECT_EQ(answer["summary"]["unchanged"], 1);

  // The answers of a file with only its header and of one with nothing changed.
  for (const auto& only : {file("h.csv", {}), file("u.csv", {rows[n + 1]})}) {
    Answers b = both_answers(only);
    EXPECT_EQ(b.written, b.dumped);
    EXPECT_EQ(b.written.rfind("{\"valid_rows\":[],\"errors\":[],\"summary\":{", 0), 0u)
        << b.written;
  }

  // Through the table and the dispatcher, the page receives the dump of the value.
  auto [ok, body] = through_dispatcher(path);
  EXPECT_TRUE(ok) << body;
  EXPECT_EQ(body, a.dumped);
}

// Stored text that is not UTF-8 (an older build, a crafted file) is answered with U+FFFD, by
// the written text as by the value, so one such subject never makes the preview fail for good.
TEST_F(SubjectCsvPreviewText, StoredTextThatIsNotUtf8IsAnsweredAsTheValueIs) {
  const std::string lone = "ok\xC3\x28", stray = "\xFF", cut = "ab\xE2\x82", overlong = "\xC0\xAF",
                    surrogate = "\xED\xA0\x80", R = "\xEF\xBF\xBD";
  struct Stored {
    std::string ext, name, grade, team, jersey;
  };
  struct Case {
    const char* what;
    std::vector<Stored> stored;
    // Each row's person_id and display_name; the other cells are blank.
    std::vector<std::pair<std::string, std::string>> proposed;
    std::string shows;  // a part of the answer; empty: no stored text is answered
  };
  const Case cases[] = {
      {"a changed name",
       {{"P1", stray, "", "", ""}},
       {{"P1", "Ann"}},
       "\"changes\":[{\"field\":\"display_name\",\"from\":\"" + R + "\",\"to\":\"Ann\"}]"},
      {"the first of two rows",
       {{"P1", "A", "", "", cut}, {lone, "B", "", "", ""}},
       {{"P1", "A"}, {"P2", "B"}},
       "\"person_id\":\"ok" + R + "(\""},
      {"a value after the first change",
       {{"P1", "A", "", overlong, ""}},
       {{"Q1", "A"}},
       "\"team_or_group\":\"" + R + R + "\""},
      {"a stored Person ID", {{surrogate, "A", "", "", ""}}, {{"P1", "A"}}, R + R + R},
      {"a cut sequence at the end", {{"P1", "A", cut, "", ""}}, {{"P1", "A"}}, "ab" + R + "\""},
      // Rows the preview refuses are not in the answer, and neither are their stored texts.
      {"a row with a blank name", {{"P1", stray, "", "", ""}}, {{"P1", " "}}, ""},
      {"a row whose Person ID clashes",
       {{"P1", "A", "", "", ""}, {"P2", stray, "", "", ""}},
       {{"P1", "A"}, {"P1", "B"}},
       ""},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM subjects");
    Rows rows;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      const Stored& s = c.stored[i];
      int64_t id = add(s.ext, s.name, red, {}, s.grade, s.team, s.jersey);
      rows.push_back(
          {std::to_string(id), c.proposed[i].first, c.proposed[i].second, "", "", "", "false"});
    }
    std::string path = file("bad.csv", rows);
    Answers a = both_answers(path);
    EXPECT_EQ(a.written, a.dumped) << c.what;
    auto [ok, body] = through_dispatcher(path);
    EXPECT_TRUE(ok) << c.what << ": " << body;
    EXPECT_EQ(body, a.dumped) << c.what;
    if (c.shows.empty())
      EXPECT_EQ(body.find(R), std::string::npos) << c.what << ": " << body;
    else
      EXPECT_NE(body.find(c.shows), std::string::npos) << c.what << ": " << body;
  }
}

}  // namespace
}  // namespace quillmar
