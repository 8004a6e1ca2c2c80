// Review reads on one large job: N photos with three face detections each. Times the review
// queue (no filter), the photo list and the job match summary, JSON included, against the sqlite3
// shell running the same SELECTs on a copy of the file, and prints how long each holds the writer.
//
//   bench_review_reads [photos=20000] [runs=9]

#include <cstdlib>

#include "bench_util.h"
#include "commands/review/job_photo_list.h"
#include "commands/review/match_summary.h"
#include "commands/review/review_queue.h"
#include "db/transaction.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

namespace {

// Seeds organisation 1, job 1, 500 subjects and the photos with their detections. Every value
// follows from the loop counters, so two runs with the same photo count read the same rows.
void fill(db::Connection& conn, int photos) {
  // One transaction around all inserts: the default 20,000 photos bring 60,000 detections, and
  // without it SQLite would commit each insert on its own.
  auto tx = db::Transaction::begin(conn);
  (void)conn.exec("INSERT INTO organizations (id, name) VALUES (1, 'League')");
  (void)conn.exec(
      "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'J', 1)");
  // The ids run from 1 to 500 because the links below compute theirs as 1 + x % 500, which stays
  // in that range.
  for (int s = 1; s <= 500; ++s)
    (void)conn.exec_params(
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (?1, ?2, "
        "?3, 1)",
        s, fmt::format("P-{}", s), fmt::format("Player {}", s));
  // Picked by k % 5 below, so the three detections of one photo, with consecutive k, have three
  // different sources.
  const char* sources[] = {"auto", "auto_approved", "confirmed", "rejected", "unmatched"};
  for (int p = 1; p <= photos; ++p) {
    (void)conn.exec_params(
        "INSERT INTO job_photos (id, job_id, file_path, status) VALUES (?1, 1, ?2, ?3)", p,
        fmt::format("/shoot/IMG_{:05}.jpg", p), p % 4 ? "matched" : "pending");
    // Each fourth photo is pending and gets no subject, the others are matched and get one: photo
    // 3 gets subject 4, photo 4 none. The overlap count, pending photos that have a subject, is
    // therefore 0 on this data.
    if (p % 4)
      (void)conn.exec_params("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, ?2)", p,
                             1 + p % 500);
    if (p % 10 == 0)
      (void)conn.exec_params("INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (?1, ?2)",
                             p, fmt::format("Name {}", p));
    for (int f = 0; f < 3; ++f) {
      // A running number over all detections: photo 1 has 3, 4, 5 and photo 2 has 6, 7, 8. Each
      // seventh has neither subject nor confidence, the two being null together, while its source
      // is still set. So k = 7 is null with 'confirmed', and k = 8 has subject 9, confidence 8/997
      // and 'rejected'.
      int k = p * 3 + f;
      (void)conn.exec_params(
          "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
          "quality, matched_subject_id, match_confidence, match_source) VALUES (?1, 0.1, 0.2, "
          "0.1, 0.15, x'00', 0.8, ?2, ?3, ?4)",
          p, k % 7 ? std::optional<int64_t>(1 + k % 500) : std::nullopt,
          k % 7 ? std::optional<double>((k % 997) / 997.0) : std::nullopt, sources[k % 5]);
    }
  }
  // Other connections see the rows only from here on, so a failed commit ends the run instead of
  // timing empty tables.
  if (!tx->commit()) std::exit(1);
}

// The writer's hold for a statement: prepare, bind and step through every row.
double hold_ms(BenchApp& app, const db::AssembledQuery& q, int runs) {
  // Taking the writer is inside the timed part, and the rows are stepped over without being turned
  // into JSON. `st` is declared after `w`, so it is destroyed first and the statement is gone
  // before the writer is given back.
  return median_ms(runs, [&] {
    auto w = app.pool->writer();
    auto st = q.prepare(*w);
    if (!st) std::exit(1);
    while (st->step().value_or(false)) {
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  int photos = argc > 1 ? std::atoi(argv[1]) : 20000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  ScratchDir dir;
  BenchApp app(dir.path());
  {
    // The block gives the writer back before the file is copied and before the commands and
    // hold_ms ask the pool for connections.
    auto w = app.pool->writer();
    fill(*w, photos);
  }
  // Made after the fill, so the shell reads the same rows; all three comparisons use this one
  // copy.
  auto copy = app.copy_to(dir.path() / "copy.db");
  std::printf("bench_review_reads: %d photos, %d detections, median of %d runs\n", photos,
              photos * 3, runs);

  // Built without filters to match the command's empty argument object; the shell and hold_ms then
  // run this same SQL.
  auto queue = commands::review_queue_query(std::nullopt, "", {});
  size_t bytes = 0;
  double ours = median_ms(runs, [&] {
    bytes = app.call(commands::cmd_processing_list_review_queue, "processing_list_review_queue",
                     Json::object())
                .size();
  });
  // With -json the shell formats its rows as JSON too, so both sides carry that cost.
  double shell = median_ms(runs, [&] { sqlite3_shell(copy, {"-json", queue.sql()}); });
  print_ratio(fmt::format("processing_list_review_queue ({} KB)", bytes / 1024), ours, shell,
              "sqlite3", 1.5);
  std::printf("%-36s writer held %.2f ms\n", "", hold_ms(app, queue, runs));

  // The job id is written into the text rather than bound, so that the shell can run the statement
  // as it stands. The columns come from the shared constant and follow its changes.
  db::AssembledQuery photos_query(
      fmt::format("SELECT {} FROM job_photos WHERE job_id = 1 ORDER BY file_path",
                  processing::JOB_PHOTO_COLUMNS));
  ours = median_ms(runs, [&] {
    bytes = app.call(commands::cmd_processing_list_photos, "processing_list_photos", {{"jobId", 1}})
                .size();
  });
  shell = median_ms(runs, [&] { sqlite3_shell(copy, {"-json", photos_query.sql()}); });
  print_ratio(fmt::format("processing_list_photos ({} KB)", bytes / 1024), ours, shell, "sqlite3",
              1.5);
  std::printf("%-36s writer held %.2f ms\n", "", hold_ms(app, photos_query, runs));

  // The summary's six statements plus the overlap count, as one shell run.
  std::string summary_sql =
      "SELECT COUNT(*) FROM job_photos WHERE job_id = 1; SELECT COUNT(DISTINCT jp.id) FROM "
      "job_photos jp JOIN photo_subjects ps ON ps.photo_id = jp.id WHERE jp.job_id = 1; SELECT "
      "COUNT(*) FROM job_photos WHERE job_id = 1 AND status = 'pending'; SELECT COUNT(DISTINCT "
      "jp.id) FROM job_photos jp JOIN face_detections fd ON fd.photo_id = jp.id WHERE jp.job_id = "
      "1 AND fd.engine = 'auraface' AND fd.match_source = 'auto_approved' AND "
      "fd.matched_subject_id IS NOT NULL; SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN "
      "face_detections fd ON fd.photo_id = jp.id WHERE jp.job_id = 1 AND fd.engine = 'aws' AND "
      "fd.match_source = 'auto_approved' AND fd.matched_subject_id IS NOT NULL; SELECT "
      "COUNT(*) FROM job_photos jp WHERE jp.job_id = 1 AND jp.status = 'pending' AND EXISTS "
      "(SELECT 1 FROM photo_subjects ps WHERE ps.photo_id = jp.id); SELECT COALESCE(aws_enabled, "
      "0) FROM jobs WHERE id = 1;";
  std::string answer;
  ours = median_ms(runs, [&] {
    answer = app.call(commands::cmd_processing_job_match_summary, "processing_job_match_summary",
                      {{"jobId", 1}});
  });
  // All seven statements go in as one argument, so the shell is started once per run, not once per
  // statement.
  shell = median_ms(runs, [&] { sqlite3_shell(copy, {summary_sql}); });
  print_ratio("processing_job_match_summary", ours, shell, "sqlite3", 1.5);
  // No hold_ms here, since the summary is several statements and not one query. The answer printed
  // is that of the last run.
  std::printf("%-36s writer held for the whole command; %s\n", "", answer.c_str());
  return 0;
}
