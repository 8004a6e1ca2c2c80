// Bulk job assignment: assignments_create_bulk with N items on a job of N subjects, against
// the sqlite3 shell running the same N duplicate tests and INSERTs in one transaction on a copy
// of the file; the commits of our run are counted. Then jobs_create of a second job of the
// folder, which copies the N-row roster.
//
//   bench_assign_bulk [items=5000] [runs=5]

#include <cstdlib>
#include <fstream>

#include "bench_util.h"
#include "commands/jobs/assignments.h"
#include "commands/jobs/jobs.h"
#include "db/transaction.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

namespace {

// Seeds organization 1, job 1 and subjects with ids 1 to `subjects`, so main can name each subject
// by its loop number without looking ids up. The organization goes in first because the job and
// the subjects refer to it. No assignment is written here: both timed sides start from an empty
// job_assignments.
void fill(db::Connection& conn, int subjects) {
  auto tx = db::Transaction::begin(conn);
  (void)conn.exec("INSERT INTO organizations (id, name) VALUES (1, 'League')");
  (void)conn.exec(
      "INSERT INTO jobs (id, external_id, name, organization_id, source_folder) VALUES (1, 'J', "
      "'J', 1, '/shoots/league')");
  for (int i = 1; i <= subjects; ++i)
    (void)conn.exec_params(
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (?1, ?2, "
        "?3, 1)",
        i, fmt::format("P-{:06}", i), fmt::format("Player {}", i));
  if (!tx->commit()) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  ScratchDir dir;
  BenchApp app(dir.path());
  {
    // The writer is held only for this block, because copy_to below asks the pool for it again.
    auto w = app.pool->writer();
    fill(*w, n);
  }
  // Taken after the seeding and before any bulk call, so the shell later inserts into the same
  // starting state that our runs get.
  auto pristine = app.copy_to(dir.path() / "pristine.db");
  std::printf("bench_assign_bulk: %d items on a job of %d subjects, median of %d runs\n", n, n,
              runs);

  Json items = Json::array();
  auto script_path = dir.path() / "bulk.sql";
  {
    std::ofstream script(script_path);
    script << "BEGIN DEFERRED;\n";
    // One loop feeds both sides, so they store the same rows: for i = 7 the JSON item and the SQL
    // line both carry subject 7 and stamp S000007.
    for (int i = 1; i <= n; ++i) {
      std::string stamp = fmt::format("S{:06}", i);
      items.push_back({{"job_id", 1}, {"subject_id", i}, {"stamp_value", stamp}});
      script << fmt::format(
          "SELECT 1 FROM job_assignments WHERE job_id = 1 AND subject_id = {} LIMIT 1;\n"
          "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) VALUES "
          "(1, {}, '{}', NULL);\n",
          i, i, stamp);
    }
    script << "COMMIT;\n";
  }

  int commits = 0;
  {
    auto w = app.pool->writer();
    // SQLite calls the hook at each commit on this connection. The comma expression counts and
    // then yields 0, since a nonzero result would turn the commit into a rollback.
    w->set_commit_hook([](void* c) { return ++*static_cast<int*>(c), 0; }, &commits);
  }
  std::vector<double> ours_ms;
  std::string answer;
  for (int r = 0; r < runs; ++r) {
    {
      // Without this the second run would meet the first run's rows and time the duplicate path.
      // It stands outside the clock.
      auto w = app.pool->writer();
      (void)w->exec("DELETE FROM job_assignments");
    }
    // The DELETE above has just committed through the same hook, so the count restarts here and
    // covers the bulk call alone.
    commits = 0;
    auto t0 = Clock::now();
    // The timed span includes building the arguments and turning the answer into JSON text, as
    // call does both.
    answer = app.call(commands::cmd_assignments_create_bulk, "assignments_create_bulk",
                      {{"jobId", 1}, {"items", items}});
    ours_ms.push_back(millis(Clock::now() - t0));
  }
  std::sort(ours_ms.begin(), ours_ms.end());
  int bulk_commits = commits;

  std::vector<double> shell_ms;
  auto copy = dir.path() / "copy.db";
  for (int r = 0; r < runs; ++r) {
    // Each shell run gets a new copy, since the script's rows from the run before would still be
    // there; the copying is not timed.
    std::filesystem::copy_file(pristine, copy, std::filesystem::copy_options::overwrite_existing);
    auto t0 = Clock::now();
    sqlite3_shell(copy, {".read " + script_path.string()});
    shell_ms.push_back(millis(Clock::now() - t0));
  }
  std::sort(shell_ms.begin(), shell_ms.end());
  print_ratio("assignments_create_bulk", ours_ms[runs / 2], shell_ms[runs / 2], "sqlite3", 2.0);
  std::printf("%-36s commits=%d (target 1) %s; answer %.60s\n", "  commits of the last run",
              bulk_commits, bulk_commits == 1 ? "ok" : "MISSED", answer.c_str());

  // A second job of the folder takes over the whole roster.
  std::vector<double> create_ms;
  // Builds on the rows of the last bulk run, which nothing has deleted since. The folder and
  // organization match those of job 1, while K-0, K-1 and so on keep the external ids distinct.
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    app.call(commands::cmd_jobs_create, "jobs_create",
             {{"payload",
               {{"external_id", fmt::format("K-{}", r)},
                {"name", "again"},
                {"organization_id", 1},
                {"source_folder", "/shoots/league"}}}});
    create_ms.push_back(millis(Clock::now() - t0));
  }
  std::sort(create_ms.begin(), create_ms.end());
  int64_t copied = 0;
  {
    auto w = app.pool->writer();
    // The highest id is the job made in the last round, so only that copy is counted. A failed
    // query gives -1, which can't equal n and so prints MISSED.
    copied = w->query_one(
                  "SELECT COUNT(*) FROM job_assignments WHERE job_id = (SELECT MAX(id) FROM jobs)",
                  [](db::Statement& s) { return s.int64(0); })
                 .value_or(-1);
  }
  double ms = create_ms[runs / 2];
  std::printf("%-36s %8.2f ms, %lld rows copied (target < 100 ms) %s\n",
              "jobs_create with inheritance", ms, static_cast<long long>(copied),
              ms < 100 && copied == n ? "ok" : "MISSED");
  return 0;
}
