// Send log and report reads on a large log:
//   ftp_sent_status for 500 paths over 20,000 sends of 50 outcomes each, against the sqlite3
//   shell running the same SELECT to /dev/null (target: at most 3 times; the parse dominates);
//   reports_cascade_stats over 200 jobs x 500 photos x 3 faces (target: under 1 s), with the
//   query plan checked for the job_photos(job_id) and face_detections(photo_id) indexes.
//
//   bench_send_log [sends=20000] [jobs=200]

#include "commands/delivery/send_log.h"

#include <cstdlib>

#include "bench_util.h"
#include "commands/delivery/reports.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

// A missed target is only printed. The exit code stays 0, so a script has to read the output to
// notice it.
int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max lifts that to 1, so "abc", 0 and -5 each
  // run with a single send.
  const int sends = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  ScratchDir dir;
  BenchApp app(dir.path());
  {
    // One transaction around all the inserts spares a commit per row. The block ends the writer's
    // scope before the timed reads begin.
    auto w = app.pool->writer();
    (void)w->exec("BEGIN");
    // Folders repeat every 400 sends, so with 20,000 sends each path turns up in 50 of them. Files
    // 0, 10, 20, 30 and 40 fail, which leaves the 45 successes stored in success_count. Start
    // times wrap after 3600 sends: send 3600 gets 00:00:00 again, like send 0.
    for (int s = 0; s < sends; ++s) {
      std::string outcomes = "[";
      for (int f = 0; f < 50; ++f)
        outcomes += fmt::format(
            R"({}{{"source_path":"/photos/s{}/IMG_{:04}.jpg","bytes":123456,"ok":{},"error":{}}})",
            f ? "," : "", s % 400, f, f % 10 ? "true" : "false", f % 10 ? "null" : "\"STOR x\"");
      outcomes += "]";
      (void)w->exec_params(
          "INSERT INTO ftp_sends (destination_name, destination_host, file_count, success_count, "
          "status, started_at, finished_at, outcomes_json) VALUES ('Lab', 'h', 50, 45, 'partial', "
          "?1, ?1, ?2)",
          fmt::format("2024-01-01 00:{:02}:{:02}", (s / 60) % 60, s % 60), outcomes);
    }
    (void)w->exec("INSERT INTO organizations (id, name) VALUES (1, 'Org')");
    for (int j = 1; j <= jobs; ++j) {
      (void)w->exec_params(
          "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (?1, ?2, 'J', 1)", j,
          "j" + std::to_string(j));
      for (int p = 0; p < 500; ++p) {
        (void)w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (?1, 'p')", j);
        // Read the id before the face inserts below, since each of them changes the last rowid.
        int64_t photo = w->last_insert_rowid();
        for (int f = 0; f < 3; ++f)
          (void)w->exec_params(
              "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
              "match_source_cascade, ocr_number) VALUES (?1, 0, 0, 1, 1, x'00', 'borderline', "
              "'7')",
              photo);
      }
    }
    (void)w->exec("COMMIT");
  }
  Json paths = Json::array();
  // Only 400 of the 500 paths differ: i = 400 gives s0/IMG_0000 again, as i = 0 did. Where i is a
  // multiple of 10 the file failed in every send that holds it.
  for (int i = 0; i < 500; ++i)
    paths.push_back(fmt::format("/photos/s{}/IMG_{:04}.jpg", i % 400, i % 50));

  std::string answer;
  const double ours = median_ms(3, [&] {
    answer = app.call(commands::cmd_ftp_sent_status, "ftp_sent_status", Json{{"paths", paths}});
  });
  const auto copy = app.copy_to(dir.path() / "copy.db");
  // The limit is the largest 64-bit integer, so no row is cut off. The id settles the order among
  // equal start times.
  const std::string select =
      "SELECT id, destination_id, destination_name, destination_host, file_count, success_count, "
      "failure_count, total_bytes, status, error, file_paths_json, outcomes_json, started_at, "
      "finished_at FROM ftp_sends ORDER BY started_at DESC, id DESC LIMIT 9223372036854775807";
  const double shell = median_ms(3, [&] {
    sqlite3_shell(copy, {"-cmd", ".output /dev/null", select});
  });
  std::printf("%d sends x 50 outcomes, answer %zu bytes\n", sends, answer.size());
  print_ratio("ftp_sent_status (500 paths)", ours, shell, "sqlite3", 3.0);

  // Every job belongs to organization 1, so the default run covers 200 x 1500 = 300,000 faces.
  const double cascade = median_ms(3, [&] {
    app.call(commands::cmd_reports_cascade_stats, "reports_cascade_stats",
             Json{{"organizationId", 1}});
  });
  std::printf("%-36s ours=%8.2f ms  (target < 1000 ms) %s\n",
              fmt::format("reports_cascade_stats ({} jobs)", jobs).c_str(), cascade,
              cascade < 1000 ? "ok" : "MISSED");
  // EXPLAIN QUERY PLAN does not run the query. CROSS JOIN makes SQLite keep job_photos as the
  // outer table, so each index has its own lookup to serve.
  auto plan = platform::run_process(
      "sqlite3", {copy.string(),
                  "EXPLAIN QUERY PLAN SELECT (SELECT COUNT(*) FROM job_photos jp CROSS JOIN "
                  "face_detections fd ON fd.photo_id = jp.id WHERE jp.job_id = j.id) FROM jobs j "
                  "WHERE j.organization_id = 1"});
  // If the shell cannot be started the text is empty and both answers print NO, just as for an
  // unused index.
  const std::string text = plan ? plan->stdout_text : "";
  const bool by_job = text.find("idx_photos_job") != std::string::npos;
  const bool by_photo = text.find("idx_face_detections_photo") != std::string::npos;
  std::printf("plan uses job_photos(job_id): %s, face_detections(photo_id): %s\n",
              by_job ? "yes" : "NO", by_photo ? "yes" : "NO");
  return 0;
}
