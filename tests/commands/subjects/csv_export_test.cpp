// The subject CSV export: the selection by filter, the written bytes with guards and quotes,
// the path failures, and an unedited export read back by the preview and the apply.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/subjects/subjects.h"
#include "subject_csv_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

using testing::read_file;
using testing::SubjectCsvFixture;

// Adds subjects through the base fixture, exports them to a file and reads that file back as
// bytes. The tests go from the exact text of the cells, through the rows a filter picks and their
// order, to paths that cannot be written. The last one feeds an export to the preview and the
// apply: the quotes and apostrophes added on the way out must be undone on the way in, or an
// untouched file would show up as edits.
class SubjectCsvExport : public SubjectCsvFixture {};

// Ends with its line feed, so it is also the complete content of an export that selects nobody.
constexpr const char* kHeader =
    "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,is_staff\n";

TEST_F(SubjectCsvExport, WritesGuardedQuotedCells) {
  // The apostrophe depends on the first character: "-17" and "=SUM(A1)" get one, while " =x"
  // starts with a blank and does not. The comma forces quotes around "a,b".
  int64_t a = add("-17", "=SUM(A1)", red, std::nullopt, " =x", "a,b", "", true);
  // Quotes inside a cell are doubled and the cell is quoted; a line feed also forces quotes. The
  // two missing values become empty cells.
  int64_t b = add("say \"hi\"", "line\nbreak", red, std::nullopt, std::nullopt, "@home", "\tx");
  auto path = (files / "out.csv").string();
  // The file exists beforehand with longer text, so bytes left over from it would show in the
  // comparison below.
  testing::write_file(path,
                      "old content that is longer than the new one ..............................");
  Json r = export_to(path, {{"organizationId", north}});
  EXPECT_EQ(r.dump(),
            fmt::format(R"({{"path":"{}","row_count":3}})", path));  // the line feed counts
  EXPECT_EQ(read_file(path),
            std::string(kHeader) + fmt::format("{},'-17,'=SUM(A1), =x,\"a,b\",,true\n", a) +
                fmt::format("{},\"say \"\"hi\"\"\",\"line\nbreak\",,'@home,'\tx,false\n", b));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SubjectCsvExport, FilterPicksTheList) {
  // In byte order "Dee" would come before "bea", so the expected order Al, bea, cid, Dee holds
  // only if letter case is ignored. The fifth subject belongs to another organization and must not
  // appear.
  int64_t in_sub = add("P1", "bea", red, u12);
  int64_t in_red = add("P2", "Al", red);
  int64_t in_blue = add("P3", "cid", blue);
  int64_t loose = add("P4", "Dee");
  add("P5", "Other", {}, {}, {}, {}, {}, false, south);
  auto ids_of = [&](Json filter) {
    auto path = (files / "f.csv").string();
    export_to(path, filter);
    // Reads the record_id at the start of each line after the header; stoll stops at the comma.
    // This needs names without line feeds and a file that ends with one, because a failed find
    // gives npos, and npos + 1 is 0, the start of the text again.
    std::vector<int64_t> ids;
    std::string text = read_file(path);
    for (size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1)
      ids.push_back(std::stoll(text.substr(at)));
    return ids;
  };
  using Ids = std::vector<int64_t>;
  EXPECT_EQ(ids_of({{"organizationId", north}}),
            (Ids{in_red, in_sub, in_blue, loose}));  // by name, any case
  EXPECT_EQ(ids_of({{"organizationId", north}, {"includeUncategorized", true}}),
            (Ids{in_red, in_sub, in_blue, loose}));
  EXPECT_EQ(ids_of({{"organizationId", north}, {"categoryId", red}, {"subcategoryId", nullptr}}),
            (Ids{in_red, in_sub}));
  // The subcategory decides alone when both are given: the subject found is in red, although the
  // filter says blue.
  EXPECT_EQ(ids_of({{"organizationId", north}, {"categoryId", blue}, {"subcategoryId", u12}}),
            (Ids{in_sub}));
  // The array form may leave out its last element, but not the last two, as the refused cases
  // show.
  EXPECT_EQ(ids_of(Json::array({north, red, nullptr})), (Ids{in_red, in_sub}));
  EXPECT_EQ(ids_of(Json::array({north, nullptr, nullptr, false})),
            (Ids{in_red, in_sub, in_blue, loose}));
  // An unknown organization is no error; the file is written with the header only.
  EXPECT_EQ(ids_of({{"organizationId", 4242}}), Ids{});
  EXPECT_EQ(read_file(files / "f.csv"), kHeader);
  // The export's own selection answers the subject lists' rows in the lists' order.
  auto listed = [&](auto list, int64_t id) {
    auto w = pool().writer();
    Ids out;
    auto got = list(*w, id);
    for (const auto& s : *got) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids_of({{"organizationId", north}}), listed(commands::list_subjects_by_org, north));
  EXPECT_EQ(ids_of({{"organizationId", north}, {"categoryId", red}}),
            listed(commands::list_subjects_by_category, red));
  EXPECT_EQ(ids_of({{"organizationId", north}, {"subcategoryId", u12}}),
            listed(commands::list_subjects_by_subcategory, u12));

  auto path = (files / "g.csv").string();
  // organizationId is the one required key, and leaving it out reads differently from sending
  // null.
  const std::pair<Json, std::string> refused[] = {
      {Json::object(), "missing field `organizationId`"},
      {{{"organizationId", nullptr}}, "invalid type: null, expected i64"},
      {Json::array({north, nullptr}),
       "invalid length 2, expected struct CsvExportFilter with 4 elements"},
      {"north", "invalid type: string \"north\", expected struct CsvExportFilter"},
  };
  for (const auto& [filter, reason] : refused)
    EXPECT_EQ(err(commands::cmd_subjects_export_csv, "subjects_export_csv",
                  {{"path", path}, {"filter", filter}}),
              "invalid args `filter` for command `subjects_export_csv`: " + reason);
}

TEST_F(SubjectCsvExport, PathFailuresLeaveFilesAlone) {
  add("P1", "Ann");
  EXPECT_EQ(err(commands::cmd_subjects_export_csv, "subjects_export_csv",
                {{"path", "  "}, {"filter", {{"organizationId", north}}}}),
            "export path is empty");
  // Missing parent folders are not created; the system's error is passed on.
  EXPECT_EQ(err(commands::cmd_subjects_export_csv, "subjects_export_csv",
                {{"path", (files / "no/such/dir/x.csv").string()},
                 {"filter", {{"organizationId", north}}}}),
            "write CSV: No such file or directory (os error 2)");
  // A folder where the file should go: the write fails and the folder is untouched.
  auto blocked = files / "blocked";
  // The inner folder makes the blocked one non-empty, so finding it afterwards shows that the
  // export did not clear the way for its file.
  std::filesystem::create_directories(blocked / "keep");
  auto r = call(commands::cmd_subjects_export_csv, "subjects_export_csv",
                {{"path", blocked.string()}, {"filter", {{"organizationId", north}}}});
  ASSERT_FALSE(r);
  // Only the start is compared, since the rest is the system's own text. rfind with position 0
  // tests for a prefix.
  EXPECT_EQ(r.error().outermost().rfind("write CSV: ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "keep"));
}

TEST_F(SubjectCsvExport, UneditedExportReimportsUnchanged) {
  int64_t guarded = add("-17", "=Ann", red, std::nullopt, "+1", "@x", "\tTab");
  // An empty grade and a missing team are both written as empty cells, so the preview has to treat
  // an empty cell as equal to either.
  add("'abc", "O'Neil, \"Jr\"", red, u12, "", std::nullopt, "7", true);
  add("P3", "Multi\nLine", blue);
  add("P4", "Plain");
  auto path = (files / "round.csv").string();
  // Four subjects and one line feed inside a name make 5, while the preview below counts 4
  // records.
  EXPECT_EQ(export_to(path, {{"organizationId", north}})["row_count"], 5);
  Json r = preview(path);
  EXPECT_EQ(r["summary"].dump(), R"({"total_rows":4,"changes":0,"unchanged":4,"errors":0})")
      << r.dump();
  auto applied = apply(path);
  ASSERT_TRUE(applied) << applied.error().chain();
  EXPECT_EQ(applied->dump(), R"({"updated_count":0})");
  // The stored values must still be the bare ones, without the apostrophe that the file carries.
  EXPECT_EQ(text_of(guarded, "external_id"), "-17");
  EXPECT_EQ(text_of(guarded, "jersey_number"), "\tTab");
}

}  // namespace
}  // namespace quillmar
