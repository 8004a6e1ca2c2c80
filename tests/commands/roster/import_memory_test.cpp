// Hostile and large import files: each read answers or refuses with bounded memory. The peak is
// measured in a forked child, so the test process's own heap does not count.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "commands/dispatch.h"
#include "commands/roster/commands.h"
#include "commands/subjects/csv/file_format.h"
#include "platform/process.h"
#include "roster_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

// How far the peak resident size of a child grows while it runs `work` (in bytes), and the
// one-line outcome `work` reports. The child is stopped after a minute.
struct Measured {
  size_t growth = 0;
  std::string outcome;
};
Measured peak_growth_in_child(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {0, "pipe failed"};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::alarm(60);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::string outcome = work();
    ::getrusage(RUSAGE_SELF, &after);
    const long growth_kb = after.ru_maxrss - before.ru_maxrss;
    std::string line = std::to_string(growth_kb) + " " + outcome;
    if (::write(pipe_fds[1], line.data(), line.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
    return {0, "the child did not finish"};
  const size_t space = text.find(' ');
  return {size_t(std::stoull(text.substr(0, space))) * 1024, text.substr(space + 1)};
}

// Workbooks written by Python's zipfile: "amplified" holds one 4 MiB shared string named by
// 20,000 cells; "many" holds 60,000 distinct shared strings in a roster of 60,000 rows.
// Prints the size of the package's unpacked parts.
constexpr const char* kMakeWorkbook = R"PY(
import sys, zipfile
kind, path = sys.argv[1], sys.argv[2]
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
if kind == "amplified":
    strings = ["x" * (4 << 20)]
    rows = "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>0</v></c></row>' for r in range(1, 20001))
else:
    strings = ["shortcode", "name", "team"]
    rows = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>'
    body = []
    for r in range(2, 60002):
        base = len(strings)
        strings += [f"S{r:06d}", f"Player {r * 7919 % 1000003:07d} {r:06d}", f"Team {r % 97:02d}"]
        body.append(f'<row r="{r}"><c r="A{r}" t="s"><v>{base}</v></c><c r="B{r}" t="s"><v>{base + 1}</v></c><c r="C{r}" t="s"><v>{base + 2}</v></c></row>')
    rows += "".join(body)
parts = {
    "xl/workbook.xml": f'<workbook {ns}><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="{rel}/worksheet" Target="worksheets/s.xml"/><Relationship Id="r2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
    "xl/sharedStrings.xml": f'<sst {ns}>' + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>",
    "xl/worksheets/s.xml": f"<worksheet {ns}><sheetData>{rows}</sheetData></worksheet>",
}
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
print(sum(len(t) for t in parts.values()))
)PY";

size_t make_workbook(const std::string& kind, const fs::path& path) {
  auto run = platform::run_process("/usr/bin/python3", {"-c", kMakeWorkbook, kind, path.string()});
  EXPECT_TRUE(run && run->success()) << (run ? run->stderr_text : run.error().chain());
  return run && run->success() ? std::stoull(run->stdout_text) : 0;
}

// About 30 MB of roster lines, or of subject rows under the subject CSV header.
size_t make_csv(const fs::path& path, bool subjects) {
  std::string text = subjects ? "record_id,person_id,display_name,grade_or_year,team_or_group,"
                                "jersey_number,is_staff\n"
                              : "shortcode,name,jersey,team,conf\n";
  char line[160];
  for (int r = 1; text.size() < (size_t(30) << 20); ++r) {
    const int n =
        subjects ? std::snprintf(line, sizeof line, "%d,P%07d,Player %07d,%d,Team %02d,%d,no\n", r,
                                 r, r * 31 % 1000003, 9 + r % 4, r % 97, r % 100)
                 : std::snprintf(line, sizeof line, "S%07d,Player %07d,%d,Team %02d,Conf %c\n", r,
                                 r * 31 % 1000003, r % 100, r % 97, 'A' + r % 5);
    text.append(line, size_t(n));
  }
  testing::write_file(path, text);
  return text.size();
}

using RosterImportMemory = testing::RosterFixture;

// One call of `command` on the file at `path` as the page's call runs it, answer text
// included: what `summarize` says of the answer, or "error " and the refusal.
std::string through_dispatcher(std::string_view command, const std::string& path, AppHandle app,
                               const std::function<std::string(const std::string&)>& summarize) {
  std::string outcome = "no answer";
  commands::CommandCall call{std::string(command), Json{{"path", path}}, std::move(app), {}};
  call.reply = commands::ReplyHandle([&](bool ok, const std::string& body) {
    outcome = ok ? summarize(body) : "error " + parse_json(body).value().get<std::string>();
  });
  const CommandEntry* entry = find_command(command);
  if (!entry) return "no such command";
  commands::run_command_body(*entry, std::move(call));
  return outcome;
}

// A roster import: "rows N text BYTES". A row's object is the one place its first key
// follows a brace, as a quote inside a string is escaped.
std::string import_through_dispatcher(const std::string& path, AppHandle app) {
  return through_dispatcher(
      "roster_import_read", path, std::move(app), [](const std::string& body) {
        size_t rows = 0;
        for (size_t at = body.find("{\"shortcode\":"); at != std::string::npos;
             at = body.find("{\"shortcode\":", at + 1))
          ++rows;
        return "rows " + std::to_string(rows) + " text " + std::to_string(body.size());
      });
}

TEST_F(RosterImportMemory, EachLargeOrAmplifiedFileAnswersOrRefusesWithinItsBound) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    size_t unpacked;
    std::string expected;  // the start of the outcome
    double bound;          // the most the peak may grow, in multiples of the unpacked text
  };
  const fs::path amplified = dir / "amplified.xlsx", many = dir / "many.xlsx",
                 roster_csv = dir / "roster.csv";
  const Case cases[] = {
      {amplified.string(), make_workbook("amplified", amplified),
       "error read sheet 'S': Xlsx error: the sheet holds more than 268435456 bytes of text", 8},
      // The cells are held packed, a few bytes each beside their text, while the answer is
      // written.
      {many.string(), make_workbook("many", many), "rows 60000", 3},
      // Short lines: the answer's twelve keys per row make its text some five times the
      // file's.
      {roster_csv.string(), make_csv(roster_csv, false), "rows 750770", 8},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.unpacked, 0u) << c.name;
    Measured m = peak_growth_in_child([&] { return import_through_dispatcher(c.name, app_); });
    EXPECT_EQ(m.outcome.substr(0, c.expected.size()), c.expected) << c.name;
    EXPECT_LE(double(m.growth), c.bound * double(c.unpacked)) << c.name;
    std::fprintf(stderr, "%s: %zu bytes unpacked, peak grew %zu MB (%.1fx): %s\n", c.name.c_str(),
                 c.unpacked, m.growth >> 20, double(m.growth) / double(c.unpacked),
                 m.outcome.c_str());
  }
}

TEST(SubjectCsvMemory, ALargeFileIsReadWithinItsBound) {
  testing::TempDir dir;
  const fs::path path = dir / "subjects.csv";
  const size_t size = make_csv(path, true);
  Measured m = peak_growth_in_child([&] {
    auto file = commands::read_subject_csv(path.string());
    if (!file) return "error " + file.error().outermost();
    return "rows " + std::to_string(file->rows.size()) + " errors " +
           std::to_string(file->errors.size());
  });
  std::fprintf(stderr, "subjects: %zu bytes, peak grew %zu MB (%.1fx): %s\n", size, m.growth >> 20,
               double(m.growth) / double(size), m.outcome.c_str());
  EXPECT_EQ(m.outcome, "rows 662504 errors 0");
  EXPECT_LE(double(m.growth), 10.0 * double(size));
}

// A subject CSV preview: the answer's summary, then "text BYTES". The summary is the
// answer's last member.
std::string preview_through_dispatcher(const std::string& path, AppHandle app) {
  return through_dispatcher(
      "subjects_import_csv_preview", path, std::move(app), [](const std::string& body) {
        const size_t at = body.rfind("\"summary\":") + std::string_view("\"summary\":").size();
        auto summary = parse_json(std::string_view(body).substr(at, body.size() - at - 1));
        return (summary ? summary->dump() : "unreadable") + " text " + std::to_string(body.size());
      });
}

using SubjectCsvPreviewMemory = testing::RosterFixture;

// The preview holds the file's rows and its row errors packed while it writes its answer. The
// growth counts the pages of the database file that the lookups map, some three times the
// file when every row names a stored subject.
TEST_F(SubjectCsvPreviewMemory, ALargeFileIsPreviewedWithinItsBound) {
  testing::TempDir dir;
  const fs::path path = dir / "subjects.csv";
  const size_t size = make_csv(path, true);
  exec("INSERT INTO organizations (name) VALUES ('North')");
  struct Case {
    const char* what;
    // What ends the stored names as SQL (the file's names end with nothing), or nothing to
    // store no subjects.
    std::string name_tail;
    std::string expected;
  };
  const Case cases[] = {
      // Every row names a subject that is not there: an error each.
      {"no subjects stored", "",
       "{\"total_rows\":662504,\"changes\":0,\"unchanged\":0,\"errors\":662504}"},
      // The catalogue the file was exported from, one name in ten edited since.
      {"one row in ten changed", "CASE WHEN r % 10 = 0 THEN ' Jr' ELSE '' END",
       "{\"total_rows\":662504,\"changes\":66250,\"unchanged\":596254,\"errors\":0}"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM subjects");
    // The file's subjects, as make_csv writes them.
    if (!c.name_tail.empty())
      exec(
          "WITH RECURSIVE n(r) AS (SELECT 1 UNION ALL SELECT r + 1 FROM n WHERE r < 662504) "
          "INSERT INTO subjects (id, external_id, display_name, organization_id, grade_or_year, "
          "team_or_group, jersey_number, is_staff) SELECT r, printf('P%07d', r), "
          "printf('Player %07d', r * 31 % 1000003) || " +
          c.name_tail + ", 1, 9 + r % 4, printf('Team %02d', r % 97), r % 100, 0 FROM n");
    Measured m =
        peak_growth_in_child([&] { return preview_through_dispatcher(path.string(), app_); });
    std::fprintf(stderr, "subject preview, %s: %zu bytes, peak grew %zu MB (%.1fx): %s\n", c.what,
                 size, m.growth >> 20, double(m.growth) / double(size), m.outcome.c_str());
    EXPECT_EQ(m.outcome.substr(0, c.expected.size()), c.expected) << c.what;
    EXPECT_LE(double(m.growth), 8.0 * double(size)) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::roster
