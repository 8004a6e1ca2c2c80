// Subject CSV round trip on a large organization: the export against the sqlite3 shell writing
// the same columns from a copy of the file, the preview of the unedited export, and the apply
// of a file with every display name changed (one commit).
//
// Prints the growth of the preview's peak memory beside the size of the file it reads.
//
//   bench_subject_csv [subjects=20000] [runs=3]

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bench_util.h"
#include "commands/subjects/csv/commands.h"
#include "core/csv.h"
#include "db/transaction.h"
#include "platform/file_io.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

int main(int argc, char** argv) {
  const int subjects = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  ScratchDir dir;
  BenchApp app(dir.path());
  {
    auto w = app.pool->writer();
    (void)w->exec("INSERT INTO organizations (name) VALUES ('Bench High')");
    (void)w->exec("INSERT INTO categories (organization_id, name) VALUES (1, 'A'), (1, 'B')");
    auto tx = db::Transaction::begin(*w);
    for (int i = 0; i < subjects; ++i) {
      (void)w->exec_params(
          "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
          "grade_or_year, team_or_group, jersey_number, is_staff) VALUES (?1, ?2, 1, ?3, ?4, ?5, "
          "?6, ?7)",
          fmt::format("P-{:06}", i), fmt::format("Student {}, {}", i % 977, i), int64_t(1 + i % 2),
          fmt::format("{}", 1 + i % 12), i % 3 ? "Varsity" : "", fmt::format("{}", i % 99),
          i % 17 == 0);
    }
    (void)tx->commit();
  }
  const auto out = dir.path() / "export.csv";
  const Json export_args = {{"path", out.string()}, {"filter", {{"organizationId", 1}}}};

  double ours = median_ms(runs, [&] {
    app.call(commands::cmd_subjects_export_csv, "subjects_export_csv", export_args);
  });
  auto copy = app.copy_to(dir.path() / "copy.db");
  const std::string anchor_sql =
      "SELECT id AS record_id, external_id AS person_id, display_name, grade_or_year, "
      "team_or_group, jersey_number, CASE is_staff WHEN 1 THEN 'true' ELSE 'false' END AS "
      "is_staff FROM subjects WHERE organization_id = 1 ORDER BY display_name COLLATE NOCASE;";
  const std::string once = ".once " + (dir.path() / "anchor.csv").string();
  double anchor = median_ms(runs, [&] {
    sqlite3_shell(copy, {"-csv", "-header", "-cmd", once, anchor_sql});
  });
  std::printf("subjects: %d\n", subjects);
  print_ratio("subjects_export_csv", ours, anchor, "sqlite3 -csv", 2.0);

  // One preview, answer text included; the answer's size.
  auto preview_once = [&](const std::filesystem::path& file) {
    commands::CommandContext ctx("subjects_import_csv_preview", Json{{"path", file.string()}},
                                 *app.app);
    auto r = commands::cmd_subjects_import_csv_preview(ctx);
    if (!r) {
      std::fprintf(stderr, "subjects_import_csv_preview: %s\n", r.error().chain().c_str());
      std::exit(1);
    }
    return double(r->text.size());
  };
  // The growth of one preview's peak alone in a child, beside the size of its file and of its
  // answer. With `target`, the growth is held to that many times the file; a file that changes
  // every row has an answer some eight times its size, so it is shown without one.
  auto print_preview_peak = [&](const char* what, const std::filesystem::path& file,
                                std::optional<double> target) {
    const auto child = in_child([&] { return preview_once(file); });
    const double file_mib = double(std::filesystem::file_size(file)) / (1 << 20);
    const double answer_mib = child.value / (1 << 20);
    const double grew = child.peak_mib - child.base_mib;
    std::printf("%-36s %8.2f MiB for a %.2f MiB file (%.1fx), answer %.2f MiB (%.1fx)", what, grew,
                file_mib, grew / file_mib, answer_mib, answer_mib / file_mib);
    if (target)
      std::printf(" (target <= %gx) %s", *target, grew <= *target * file_mib ? "ok" : "MISSED");
    std::printf("\n");
  };
  print_preview_peak("preview peak, unedited export", out, 8.0);

  double preview = median_ms(runs, [&] { preview_once(out); });
  std::printf("%-36s %8.2f ms (target < 1500) %s\n", "preview of the unedited export", preview,
              preview < 1500 ? "ok" : "MISSED");

  // Every display name changed; each run flips them to a new spelling, so every row updates.
  auto text = platform::read_whole_file(out);
  if (!text) return 1;
  std::vector<double> apply_ms;
  for (int run = 0; run < runs; ++run) {
    CsvReader reader(*text);
    std::string edited;
    bool header = true;
    while (auto rec = reader.next()) {
      auto fields = **rec;
      if (!header) fields[2] += fmt::format(" r{}", run);
      header = false;
      edited += csv_record(fields);
    }
    auto path = dir.path() / fmt::format("edited{}.csv", run);
    (void)platform::write_file_atomically(path, edited);
    if (run == 0) print_preview_peak("preview peak, every name changed", path, std::nullopt);
    auto t0 = Clock::now();
    std::string answer = app.call(commands::cmd_subjects_import_csv_apply,
                                  "subjects_import_csv_apply", {{"path", path.string()}});
    apply_ms.push_back(millis(Clock::now() - t0));
    if (answer != fmt::format(R"({{"updated_count":{}}})", subjects)) {
      std::fprintf(stderr, "apply answered %s\n", answer.c_str());
      return 1;
    }
  }
  std::sort(apply_ms.begin(), apply_ms.end());
  double apply = apply_ms[apply_ms.size() / 2];
  std::printf("%-36s %8.2f ms (target < 2000) %s\n", "apply with every name changed", apply,
              apply < 2000 ? "ok" : "MISSED");
  return 0;
}
