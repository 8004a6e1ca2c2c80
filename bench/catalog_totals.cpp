// The folder tree, a folder's children and the stats on generated catalogues of 10,000, 100,000
// and 1,000,000 assets (rows only, made with SQL), through the command bodies, JSON included:
//
// - today: the statements as the commands ran them before their answers were kept;
// - first: the command's first read after a commit that changes what it answers (each run
//   follows such a write; today's runs follow the same write, so both start from the same
//   caches);
// - repeated: the command again with nothing changed;
// - sqlite3: one sqlite3 shell kept running on the same file, given the plain statement.
//
// Targets: a repeated read within 30 ms; a first read no slower than today (within 5 %, the
// noise of these runs). Last, what the generation triggers add to filling 100,000 assets.
//
//   bench_catalog_totals [largest=1000000] [runs=7]

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "catalog_seed.h"
#include "commands/catalog/folders.h"
#include "commands/catalog/stats.h"
#include "kept_sqlite.h"

using namespace quillmar;
using namespace quillmar::bench;

namespace {

constexpr double kRepeatTargetMs = 30;
constexpr double kFirstTargetRatio = 1.05;

struct Case {
  std::string name;
  commands::CommandBody body;
  Json args;
  std::function<Result<Json>(db::Connection&)> today;
  std::string touch;  // a write that changes the generation this answer is kept under
  std::string shell_sql;
};

// The plain statements with their parameters written in.
const std::string kTreeSql =
    "SELECT i.volume_id, CASE WHEN instr(i.rel_path, '/') > 0 THEN substr(i.rel_path, 1, "
    "instr(i.rel_path, '/') - 1) ELSE '' END AS folder, COUNT(DISTINCT i.asset_id) AS assets, "
    "COALESCE(SUM(i.bytes), 0) AS bytes FROM cat_file_instances i GROUP BY i.volume_id, folder "
    "ORDER BY i.volume_id, folder";

std::string children_sql(int64_t volume, const std::string& parent) {
  const auto start = parent.empty() ? 1 : commands::utf8_char_count(parent) + 2;
  const std::string pattern = parent.empty() ? "%" : parent + "/%";
  return fmt::format(
      "SELECT substr(substr(i.rel_path, {1}), 1, instr(substr(i.rel_path, {1}), '/') - 1) AS "
      "name, COUNT(DISTINCT i.asset_id) AS assets, COALESCE(SUM(i.bytes), 0) AS bytes, MAX(CASE "
      "WHEN instr(substr(substr(i.rel_path, {1}), instr(substr(i.rel_path, {1}), '/') + 1), '/') "
      "> 0 THEN 1 ELSE 0 END) AS has_children FROM cat_file_instances i WHERE i.volume_id = {0} "
      "AND i.rel_path LIKE '{2}' AND instr(substr(i.rel_path, {1}), '/') > 0 GROUP BY name ORDER "
      "BY name COLLATE NOCASE",
      volume, start, pattern);
}

const std::string kStatsSql =
    "SELECT COUNT(*) FROM cat_assets; SELECT COUNT(*) FROM cat_file_instances; SELECT COUNT(*) "
    "FROM cat_volumes; SELECT COALESCE(SUM(bytes), 0) FROM cat_derivatives";

std::vector<Case> cases() {
  const std::string touch_files = "UPDATE cat_file_instances SET bytes = bytes WHERE id = 1";
  auto subfolders = [&](int64_t volume, const std::string& parent) {
    return Case{fmt::format("catalog_subfolders {} \"{}\"", volume, parent),
                commands::cmd_catalog_subfolders,
                Json{{"volumeId", volume}, {"parent", parent}},
                [=](db::Connection& c) { return commands::catalog_subfolders(c, volume, parent); },
                touch_files,
                children_sql(volume, parent)};
  };
  return {
      {"catalog_folders", commands::cmd_catalog_folders, Json::object(),
       [](db::Connection& c) { return commands::catalog_folders(c); }, touch_files, kTreeSql},
      subfolders(1, ""),
      subfolders(1, "2019"),
      {"catalog_stats", commands::cmd_catalog_stats, Json::object(),
       [](db::Connection& c) { return commands::catalog_stats(c); },
       "UPDATE cat_derivatives SET bytes = bytes WHERE id = 1", kStatsSql},
  };
}

void write(BenchApp& app, const std::string& sql) {
  auto w = app.pool->writer();
  if (auto done = w->exec(sql); !done) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), done.error().chain().c_str());
    std::exit(1);
  }
}

// The time of `f` after an untimed `sql`.
double after_write(BenchApp& app, const std::string& sql, const std::function<void()>& f) {
  write(app, sql);
  auto t0 = Clock::now();
  f();
  return millis(Clock::now() - t0);
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double fill(BenchApp& app, int assets) {
  auto t0 = Clock::now();
  auto w = app.pool->writer();
  if (auto filled = fill_catalog(*w, assets); !filled) {
    std::fprintf(stderr, "fill failed: %s\n", filled.error().chain().c_str());
    std::exit(1);
  }
  return millis(Clock::now() - t0);
}

void run_size(int assets, int runs) {
  ScratchDir dir;
  BenchApp app(dir.path());
  const double fill_ms = fill(app, assets);
  write(app, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::printf("\n%d assets (filled in %.1f s), median of %d runs\n", assets, fill_ms / 1000, runs);
  std::printf("%-30s %9s %9s %9s %9s  %-22s %-22s %s\n", "", "today", "first", "repeated",
              "sqlite3", "first/today (<= 1.05)", "repeated (<= 30 ms)", "repeated/sqlite3");
  KeptSqlite shell_process(app.file);
  for (const auto& c : cases()) {
    // Today's form and the first read take turns, each after the same write.
    std::vector<double> today_ms, first_ms;
    for (int r = 0; r < runs; ++r) {
      today_ms.push_back(after_write(app, c.touch, [&] {
        auto reader = app.pool->reader();
        auto out = c.today(*reader);
        if (!out || !to_json_text(*out)) std::exit(1);
      }));
      first_ms.push_back(
          after_write(app, c.touch, [&] { (void)app.call(c.body, c.name, c.args); }));
    }
    const double today = median(today_ms), first = median(first_ms);
    (void)app.call(c.body, c.name, c.args);
    const double repeated = median_ms(runs, [&] { (void)app.call(c.body, c.name, c.args); });
    const double shell = median_ms(runs, [&] { (void)shell_process.rows(c.shell_sql); });
    std::printf("%-30s %6.2f ms %6.2f ms %6.3f ms %6.2f ms  %-22s %-22s %.4f\n", c.name.c_str(),
                today, first, repeated, shell,
                fmt::format("{:.2f} {}", first / today,
                            first / today <= kFirstTargetRatio ? "ok" : "MISSED")
                    .c_str(),
                fmt::format("{:.3f} ms {}", repeated, repeated <= kRepeatTargetMs ? "ok" : "MISSED")
                    .c_str(),
                repeated / shell);
  }
}

// Filling a catalogue with and without the generation triggers, alternately, best of `runs`.
void write_cost(int assets, int runs) {
  double with = 1e300, without = 1e300;
  for (int r = 0; r < runs; ++r) {
    for (bool triggers : {true, false}) {
      ScratchDir dir;
      BenchApp app(dir.path());
      if (!triggers) {
        auto w = app.pool->writer();
        auto names = w->query_all(
            "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name LIKE 'cat\\_%' "
            "ESCAPE '\\' AND name LIKE 'extra_cat_generation_%'",
            [](db::Statement& s) { return s.text(0); });
        if (!names) std::exit(1);
        for (const auto& name : *names)
          if (!w->exec("DROP TRIGGER " + name)) std::exit(1);
      }
      double ms = fill(app, assets);
      (triggers ? with : without) = std::min(triggers ? with : without, ms);
    }
  }
  std::printf(
      "\nfilling %d assets (%d file rows and %d derivative rows): %.0f ms with the "
      "generation triggers, %.0f ms without (%.2fx)\n",
      assets, assets + assets / 10 + assets / 5, 2 * assets, with, without, with / without);
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::max(10000, std::atoi(argv[1])) : 1000000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "bench_catalog_totals: tree, subfolders and stats, our commands against the "
      "sqlite3 shell on the plain statements\n");
  for (int assets = 10000; assets <= largest; assets *= 10) run_size(assets, runs);
  write_cost(std::min(largest, 100000), 3);
  return 0;
}
