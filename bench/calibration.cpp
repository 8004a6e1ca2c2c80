// The calibration report on one large job: N photos, 25 face detections and 3 metadata names
// each (every 25th detection from the cloud engine). Times the report command, JSON included,
// against the sqlite3 shell running the same statements on a copy of the file, with and without
// the size filter, and prints the query plans of the correlated statements.
//
//   bench_calibration [photos=2000] [runs=5]
//   bench_calibration sql [fraction]   prints the report's statements, one a line

#include <cstdlib>

#include "bench_util.h"
#include "commands/review/calibration_report.h"
#include "db/transaction.h"
#include "processing/calibration_report.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

namespace {

constexpr int kSubjects = 400;
constexpr int kFacesPerPhoto = 25;
constexpr int kNamesPerPhoto = 3;

void fill(db::Connection& conn, int photos) {
  auto tx = db::Transaction::begin(conn);
  (void)conn.exec("INSERT INTO organizations (id, name) VALUES (1, 'League')");
  (void)conn.exec(
      "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'J', 1)");
  for (int s = 1; s <= kSubjects; ++s)
    (void)conn.exec_params(
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (?1, ?2, "
        "?3, 1)",
        s, fmt::format("P-{}", s), fmt::format("Player {}", s));
  for (int p = 1; p <= photos; ++p) {
    (void)conn.exec_params(
        "INSERT INTO job_photos (id, job_id, file_path, excluded_from_calibration, "
        "ocr_miss_visible_jersey) VALUES (?1, 1, ?2, ?3, ?4)",
        p, fmt::format("/shoot/IMG_{:05}.jpg", p), p % 50 == 0 ? 1 : 0, p % 40 == 0 ? 1 : 0);
    // Names of nearby subjects; every seventh left unresolved, every eleventh in other case.
    for (int n = 0; n < kNamesPerPhoto; ++n) {
      int s = 1 + (p * 3 + n) % kSubjects;
      int k = p * kNamesPerPhoto + n;
      std::string name = k % 11 == 0 ? fmt::format("player {}", s) : fmt::format("Player {}", s);
      (void)conn.exec_params(
          "INSERT OR IGNORE INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) "
          "VALUES (?1, ?2, ?3)",
          p, name, k % 7 == 0 ? std::optional<int64_t>() : std::optional<int64_t>(s));
    }
    for (int f = 0; f < kFacesPerPhoto; ++f) {
      int k = p * kFacesPerPhoto + f;
      double side = 0.02 + (k % 13) * 0.01;
      (void)conn.exec_params(
          "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
          "quality, matched_subject_id, adaface_top_similarity, engine, "
          "excluded_from_calibration, ocr_miss_visible_jersey) VALUES (?1, 0.1, 0.2, ?2, ?2, "
          "x'00', 0.8, ?3, ?4, ?5, ?6, ?7)",
          p, side, k % 6 ? std::optional<int64_t>(1 + (p * 3 + k % 4) % kSubjects) : std::nullopt,
          k % 17 ? std::optional<double>((k % 1000) / 1000.0) : std::nullopt,
          k % 25 == 0 ? "aws" : "auraface", k % 20 == 0 ? 1 : 0, k % 30 == 0 ? 1 : 0);
    }
  }
  if (!tx->commit()) std::exit(1);
}

// The sqlite3 shell with ?1 bound to the job, running every statement in one process.
void shell_report(const std::filesystem::path& copy, const std::vector<std::string>& statements) {
  std::vector<std::string> args{"-cmd", ".parameter set ?1 1"};
  for (const auto& sql : statements) args.push_back(sql + ";");
  sqlite3_shell(copy, args);
}

void print_plan(db::Connection& conn, const std::string& what, const std::string& sql) {
  std::printf("query plan, %s:\n", what.c_str());
  auto rows = conn.query_all(
      "EXPLAIN QUERY PLAN " + sql, [](db::Statement& s) { return s.text(3); }, 1);
  if (!rows) return;
  for (const auto& line : *rows) std::printf("  %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "sql") {
    std::optional<double> m;
    if (argc > 2) m = std::atof(argv[2]);
    for (const auto& sql : processing::calibration_statements(m, true))
      std::printf("%s\n", sql.c_str());
    return 0;
  }
  int photos = argc > 1 ? std::atoi(argv[1]) : 2000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  ScratchDir dir;
  BenchApp app(dir.path());
  {
    auto w = app.pool->writer();
    fill(*w, photos);
  }
  auto copy = app.copy_to(dir.path() / "copy.db");
  std::printf("bench_calibration: %d photos, %d detections, %d metadata names, median of %d runs\n",
              photos, photos * kFacesPerPhoto, photos * kNamesPerPhoto, runs);

  double worst = 0;
  for (std::optional<double> m : {std::optional<double>(), std::optional<double>(0.5)}) {
    const auto statements = processing::calibration_statements(m, true);
    Json args = {{"jobId", 1}};
    if (m) args["minBboxPctOfLargest"] = *m;
    // Alternating runs, so that a change in the machine's load falls on both sides.
    std::string answer;
    std::vector<double> ours_ms, shell_ms;
    for (int i = 0; i < runs; ++i) {
      ours_ms.push_back(median_ms(1, [&] {
        answer = app.call(commands::cmd_processing_calibration_report,
                          "processing_calibration_report", args);
      }));
      shell_ms.push_back(median_ms(1, [&] { shell_report(copy, statements); }));
    }
    std::sort(ours_ms.begin(), ours_ms.end());
    std::sort(shell_ms.begin(), shell_ms.end());
    const double ours = ours_ms[ours_ms.size() / 2], shell = shell_ms[shell_ms.size() / 2];
    worst = std::max(worst, ours);
    print_ratio(fmt::format("report, {} statements, {}", statements.size(),
                            m ? "size filter 0.5" : "no size filter"),
                ours, shell, "sqlite3", 1.1);
    std::printf("  answer: %.200s...\n", answer.c_str());
  }
  std::printf("slowest report %.0f ms (target < 2000 ms) %s\n", worst,
              worst < 2000 ? "ok" : "MISSED");

  const auto filtered = processing::calibration_statements(0.5, true);
  auto w = app.pool->writer();
  print_plan(*w, "band tp with size filter", filtered[8]);
  print_plan(*w, "false negatives with size filter", filtered[28]);
  return 0;
}
