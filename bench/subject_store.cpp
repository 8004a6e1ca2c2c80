// Subject store reads on one large organization: N subjects in 200 categories. Times
// subjects_list_by_org, categories_list and subjects_external_ids_with_prefix (JSON text
// included) against the sqlite3 shell running the same SELECT on a copy of the file, then
// one subjects_delete_bulk of 10,000 ids.
//
//   bench_subject_store [subjects=50000] [runs=7]

#include <cstdlib>

#include "bench_util.h"
#include "commands/subjects/categories.h"
#include "commands/subjects/subject_lists.h"
#include "commands/subjects/subjects.h"
#include "db/transaction.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

namespace {

// Everything goes into one transaction, so the thousands of inserts share a single commit. Ids are
// given explicitly from 1 upwards, which main relies on when it queries organization 1 and later
// deletes subjects by number.
void fill(db::Connection& conn, int subjects) {
  auto tx = db::Transaction::begin(conn);
  (void)conn.exec("INSERT INTO organizations (id, name) VALUES (1, 'League')");
  for (int c = 1; c <= 200; ++c)
    (void)conn.exec_params("INSERT INTO categories (id, organization_id, name) VALUES (?1, 1, ?2)",
                           c, fmt::format("Team {:03}", c));
  (void)conn.exec(
      "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'J', 1)");
  // The multipliers scatter external ids and names, so insertion order is not sorted order and the
  // ORDER BY queries have work to do: subject 200 gets 200 * 7919 % 1000003 = 583797, hence
  // P-583797. Its category is 1 + 200 % 200 = 1, so categories stay within the 200 made above.
  for (int i = 1; i <= subjects; ++i) {
    (void)conn.exec_params(
        "INSERT INTO subjects (id, external_id, display_name, organization_id, grade_or_year, "
        "is_staff, category_id, jersey_number) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)",
        i, fmt::format("P-{:06}", (i * 7919) % 1000003), fmt::format("Player {}", (i * 31) % 99991),
        fmt::format("Year {}", i % 12), i % 50 == 0, 1 + i % 200, fmt::format("{}", i % 99));
    // With the default count, 2,000 of the 10,000 subjects deleted at the end therefore have an
    // assignment row.
    if (i % 5 == 0)
      (void)conn.exec_params(
          "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, ?1, ?2)", i,
          fmt::format("S{}", i));
  }
  if (!tx->commit()) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int subjects = argc > 1 ? std::atoi(argv[1]) : 50000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  ScratchDir dir;
  BenchApp app(dir.path());
  {
    auto w = app.pool->writer();
    fill(*w, subjects);
  }
  // Taken after the fill and before the delete, so both sides query the same rows.
  auto copy = app.copy_to(dir.path() / "copy.db");
  std::printf("bench_subject_store: %d subjects in 200 categories, median of %d runs\n", subjects,
              runs);

  struct Case {
    const char* name;
    CommandBody body;
    Json args;
    std::string sql;
  };
  // Each SQL text has to ask for the same rows as its command, or the ratio compares different
  // work. The prefix P- matches every external id that fill writes, so the third case covers the
  // whole organization.
  std::vector<Case> cases = {
      {"subjects_list_by_org",
       commands::cmd_subjects_list_by_org,
       {{"organizationId", 1}},
       commands::subject_select("WHERE organization_id = 1 ORDER BY display_name COLLATE NOCASE")},
      {"categories_list",
       commands::cmd_categories_list,
       {{"organizationId", 1}},
       "SELECT c.id, c.organization_id, c.name, c.description, c.sort_order, (SELECT COUNT(*) "
       "FROM subjects s WHERE s.category_id = c.id) AS subject_count FROM categories c WHERE "
       "c.organization_id = 1 ORDER BY c.sort_order, c.name COLLATE NOCASE"},
      {"subjects_external_ids_with_prefix",
       commands::cmd_subjects_external_ids_with_prefix,
       {{"organizationId", 1}, {"prefix", "P-"}},
       "SELECT external_id FROM subjects WHERE organization_id = 1 AND external_id LIKE 'P-%' "
       "ORDER BY external_id"},
  };
  for (const auto& c : cases) {
    size_t bytes = 0;
    double ours = median_ms(runs, [&] { bytes = app.call(c.body, c.name, c.args).size(); });
    double shell = median_ms(runs, [&] { sqlite3_shell(copy, {"-json", c.sql}); });
    print_ratio(fmt::format("{} ({} KB)", c.name, bytes / 1024), ours, shell, "sqlite3", 1.5);
  }

  Json ids = Json::array();
  for (int i = 1; i <= std::min(subjects, 10000); ++i) ids.push_back(i);
  int commits = 0;
  {
    auto w = app.pool->writer();
    // The comma expression counts the commit and then yields 0, because SQLite turns the commit
    // into a rollback when its commit hook returns anything else.
    w->set_commit_hook([](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  }
  // Timed once rather than as a median, because a second run would find the ids already gone.
  auto t0 = Clock::now();
  std::string deleted =
      app.call(commands::cmd_subjects_delete_bulk, "subjects_delete_bulk", {{"ids", ids}});
  double ms = millis(Clock::now() - t0);
  // Both conditions must hold: 600 ms with two commits still prints MISSED.
  std::printf("%-36s %8.2f ms for %zu ids, deleted %s, commits=%d (target < 1000 ms, 1) %s\n",
              "subjects_delete_bulk", ms, ids.size(), deleted.c_str(), commits,
              ms < 1000 && commits == 1 ? "ok" : "MISSED");
  return 0;
}
