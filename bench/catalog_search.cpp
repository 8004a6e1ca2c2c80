// The Library's text search on generated catalogues of 10,000, 100,000 and 1,000,000 assets
// (rows only, bench::fill_catalog): the first page of 200 for a text about 2 % of assets hold,
// one that none holds, one that most hold, and texts of one and two characters (one that none
// holds among them), ours (catalog_list_rows, JSON included) beside the sqlite3 shell running the
// plain statement on the same file in one kept process, with the ratio and the target (50 ms,
// or 1.5 times the shell when that is slower);
// beside them the routes ours chooses from: the index and the page walk for the longer texts,
// reading the tables (what the short ones took before the first walk) for the short. Each size also
// says how long the text search index takes to build at open on a catalogue that has none, its size
// on disk, and what the index's triggers add to inserting the catalogue's rows. Then each size
// again in the shapes that make one route cheap and another dear (bench::CatalogShapes): volume,
// folder and text filters, alone and together, each beside the shell with its target. The
// shoots mode (alone) measures a catalogue grown shoot by shoot (bench::fill_shoots): a team's
// text clustered by shoot, a club, a player, a wildcard across words, a name wildcard whose only
// indexed run is the common camera prefix, a two-character text, a drive and a text, a year
// folder, the backup drive of the oldest years and deep pages, each with its share.
//
//   bench_catalog_search [sizes=10000,100000,1000000] [runs=7] [both|plain|shapes|shoots]

#include <cstdlib>
#include <sstream>
#include <thread>

#include "bench_util.h"
#include "catalog_seed.h"
#include "commands/catalog/list.h"
#include "db/text_search_index.h"
#include "kept_sqlite.h"

using namespace quillmar;
using namespace quillmar::bench;

namespace {

void die(const std::string& what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.chain().c_str());
  std::exit(1);
}

// The plain statement with its values written in as literals, for the shell.
std::string shell_statement(const commands::CatalogFilter& f) {
  auto st = commands::plain_page_statement(f);
  std::string out;
  for (size_t i = 0; i < st.sql.size(); ++i) {
    if (st.sql[i] != '?') {
      out += st.sql[i];
      continue;
    }
    size_t n = 0;
    while (i + 1 < st.sql.size() && std::isdigit(static_cast<unsigned char>(st.sql[i + 1])))
      n = n * 10 + static_cast<size_t>(st.sql[++i] - '0');
    const auto& v = st.values.at(n - 1);
    if (auto* k = std::get_if<int64_t>(&v)) {
      out += std::to_string(*k);
    } else {
      out += '\'';
      for (char c : std::get<std::string>(v))
        out += c == '\'' ? std::string("''") : std::string(1, c);
      out += '\'';
    }
  }
  return out + ";";
}

double fill_ms(db::DbPool& pool, int assets, CatalogShapes shapes = {}) {
  auto t0 = Clock::now();
  auto w = pool.writer();
  if (auto filled = fill_catalog(*w, assets, shapes); !filled) die("fill", filled.error());
  return millis(Clock::now() - t0);
}

// What the triggers add to inserting the rows: fills of `assets` with and without the index.
void insert_cost(int assets) {
  double with = 0, without = 0;
  for (bool indexed : {false, true}) {
    ScratchDir dir;
    auto pool = db::open_database(dir.path() / "harrowick-local.db");
    if (!pool) die("open", pool.error());
    if (!indexed) {
      auto w = (*pool)->writer();
      if (auto dropped = db::drop_text_search_index(*w); !dropped) die("drop", dropped.error());
    }
    (indexed ? with : without) = fill_ms(**pool, assets);
  }
  std::printf(
      "  inserting %d assets' rows: %.0f ms with the index's triggers, %.0f ms without "
      "(x%.2f)\n",
      assets, with, without, with / without);
}

// The first page of each filter, ours beside the shell, with the ratio and its target: within
// 50 ms or 1.5 times the shell, and for `far` within 150 ms or 0.6 times the shell.
struct ShapeCase {
  std::string what;
  std::optional<std::string> text = std::nullopt;
  std::optional<int64_t> volume = std::nullopt;
  std::optional<std::string> folder = std::nullopt;  // on `folder_volume`
  bool far = false;
  int64_t offset = 0;
  int64_t folder_volume = 1;
};

// The assets the filter keeps, counted by the plain statement without its page.
int64_t matches(BenchApp& app, commands::CatalogFilter f) {
  f.limit = int64_t(1) << 40;
  f.offset = 0;
  auto st = commands::plain_page_statement(f);
  auto r = app.pool->reader();
  auto counted = r->prepare("SELECT count(*) FROM (" + st.sql + ")");
  if (!counted) die("count", counted.error());
  for (size_t i = 0; i < st.values.size(); ++i) {
    if (auto* k = std::get_if<int64_t>(&st.values[i]))
      counted->bind(int(i + 1), *k);
    else
      counted->bind(int(i + 1), std::get<std::string>(st.values[i]));
  }
  auto row = counted->step();
  if (!row || !*row) die("count", row ? Error("no row") : row.error());
  return counted->int64(0);
}

// Each case's first page (or the page at its offset) ours beside the shell; with `assets`, also
// the share of the assets its filter keeps.
void run_cases(BenchApp& app, KeptSqlite& shell, int runs, const std::vector<ShapeCase>& cases,
               int64_t assets = 0) {
  std::printf("  %-18s %-34s %8s %5s %10s %10s %7s  %-11s %-16s %10s %10s\n", "shape", "filter",
              assets ? "share" : "", "rows", "ours", "sqlite3", "ratio", "route", "target", "walk",
              "set");
  for (const auto& c : cases) {
    commands::CatalogFilter f;
    f.text = c.text;
    f.volume_id = c.volume;
    if (c.folder) {
      f.folder_volume_id = c.folder_volume;
      f.folder = c.folder;
    }
    f.limit = 200;
    f.offset = c.offset;
    const std::string share =
        assets ? fmt::format("{:6.2f} %", 100.0 * double(matches(app, f)) / double(assets)) : "";
    size_t rows = 0;
    commands::ListTrace trace;
    auto ours_with = [&](commands::TextRoute route) {
      return median_ms(runs, [&] {
        auto r = app.pool->reader();
        trace = {};
        auto page = commands::catalog_list_rows(*r, f, catalog::QueryForm::Indexed, route, &trace);
        if (!page) die("catalog_list_rows", page.error());
        rows = page->size();
      });
    };
    // The two routes the chosen one gives way between: the whole walk and the set read whole.
    const double walk = ours_with(commands::TextRoute::PageWalk);
    const double set =
        ours_with(c.text ? commands::TextRoute::Candidates : commands::TextRoute::Places);
    const double ours = ours_with(commands::TextRoute::Chosen);
    size_t shell_rows = 0;
    const std::string sql = shell_statement(f);
    const double anchor = median_ms(runs, [&] { shell_rows = shell.rows(sql); });
    if (shell_rows != rows) {
      std::fprintf(stderr, "%s: %zu rows, the shell %zu\n", c.what.c_str(), rows, shell_rows);
      std::exit(1);
    }
    const double bound = c.far ? std::max(150.0, 0.6 * anchor) : std::max(50.0, 1.5 * anchor);
    std::string filter = c.text ? fmt::format("\"{}\"", *c.text) : std::string();
    if (c.volume) filter += fmt::format("{}vol {}", filter.empty() ? "" : " ", *c.volume);
    if (c.folder)
      filter += fmt::format("{}vol {} {}/", filter.empty() ? "" : " ", c.folder_volume, *c.folder);
    if (c.offset) filter += fmt::format(" @{}", c.offset);
    std::printf("  %-18s %-34s %8s %5zu %7.2f ms %7.2f ms %7.2f  %-11s %-16s %7.2f ms %7.2f ms\n",
                c.what.c_str(), filter.c_str(), share.c_str(), rows, ours, anchor, ours / anchor,
                trace.route.c_str(),
                fmt::format("<= {:.0f} ms {}", bound, ours <= bound ? "met" : "MISSED").c_str(),
                walk, set);
    std::fflush(stdout);
  }
}

void run_shapes(BenchApp& app, KeptSqlite& shell, int runs) {
  const std::vector<ShapeCase> cases = {
      {"volume, half", {}, 1, {}},
      {"volume, 1000 old", {}, 5, {}},
      {"folder 2019", {}, {}, "2019"},
      {"2 % spread", "team, player 7", {}, {}},
      {"2 % stretch", "relay", {}, {}},
      {"none", "zebra", {}, {}},
      {"most", "dsc", {}, {}},
      {"10 % far end", "IMG_00", {}, {}, true},
      {"spread + half", "team, player 7", 1, {}},
      {"far + 1000 old", "IMG_00", 5, {}},
      {"most + folder", "dsc", {}, "2019"},
  };
  run_cases(app, shell, runs, cases);
}

// The build at open of a catalogue that has no index yet: the open (since `t0`), then the
// background build until the index answers; and the index's size on disk.
void report_index_build(BenchApp& app, Clock::time_point t0) {
  const double open_ms = millis(Clock::now() - t0);
  for (;;) {
    auto r = app.pool->reader();
    auto done = db::text_search_index_complete(*r);
    if (!done) die("complete", done.error());
    if (*done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double build_ms = millis(Clock::now() - t0);
  double index_mib = 0, file_mib = 0;
  {
    auto w = app.pool->writer();
    (void)w->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    index_mib = w->query_one(
                     "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name LIKE "
                     "'cat\\_search\\_%' ESCAPE '\\'",
                     [](db::Statement& s) { return s.int64(0); })
                    .value_or(0) /
                1048576.0;
    file_mib = w->query_one(
                    "SELECT page_count * page_size FROM pragma_page_count, "
                    "pragma_page_size",
                    [](db::Statement& s) { return s.int64(0); })
                   .value_or(0) /
               1048576.0;
  }
  std::printf(
      "  index build at open: %.0f ms (open %.0f ms, the rest in the background); "
      "index %.1f MiB of a %.1f MiB file\n",
      build_ms, open_ms, index_mib, file_mib);
}

void run_size(int assets, int runs, CatalogShapes shapes = {}) {
  ScratchDir dir;
  const auto file = dir.path() / "harrowick-local.db";
  double filled = 0;
  {
    auto pool = db::open_database(file);
    if (!pool) die("open", pool.error());
    {
      auto w = (*pool)->writer();
      if (auto dropped = db::drop_text_search_index(*w); !dropped) die("drop", dropped.error());
    }
    filled = fill_ms(**pool, assets, shapes);
  }
  std::printf("%d assets%s (generated in %.0f ms without the index)\n", assets,
              shapes.on ? " in the routes' shapes" : "", filled);

  auto t0 = Clock::now();
  BenchApp app(dir.path());
  report_index_build(app, t0);

  KeptSqlite shell(file);
  if (shapes.on) return run_shapes(app, shell, runs);
  struct Case {
    const char* what;
    const char* text;
    bool indexed;  // a text of three characters or more, which the target covers
  };
  const Case cases[] = {
      {"hit ~2 %", "player 7", true}, {"name hit ~1 %", "img_12", true},
      {"no hit", "zebra", true},      {"most hit", "cr2", true},
      {"wildcards", "c%ch 3_", true}, {"1 character", "7", false},
      {"2 characters", "pl", false},  {"1 char, none", "q", false},
  };
  std::printf("  %-14s %-10s %6s %10s %10s %7s %10s %10s  %s\n", "text", "", "rows", "ours",
              "sqlite3", "ratio", "index", "walk", "target");
  for (const auto& c : cases) {
    commands::CatalogFilter f;
    f.text = c.text;
    f.limit = 200;
    f.offset = 0;
    size_t rows = 0;
    auto ours_with = [&](commands::TextRoute route) {
      return median_ms(runs, [&] {
        auto r = app.pool->reader();
        auto page = commands::catalog_list_rows(*r, f, catalog::QueryForm::Indexed, route);
        if (!page) die("catalog_list_rows", page.error());
        rows = page->size();
      });
    };
    const double ours = ours_with(commands::TextRoute::Chosen);
    const size_t our_rows = rows;
    const std::string sql = shell_statement(f);
    size_t shell_rows = 0;
    const double anchor = median_ms(runs, [&] { shell_rows = shell.rows(sql); });
    if (shell_rows != our_rows) {
      std::fprintf(stderr, "%s: %zu rows, the shell %zu\n", c.text, our_rows, shell_rows);
      std::exit(1);
    }
    // A short text's other route: reading every asset's texts in the tables.
    std::string routes =
        fmt::format("{:>10} {:7.2f} ms", "tables", ours_with(commands::TextRoute::Tables));
    if (c.indexed)
      routes = fmt::format("{:7.2f} ms {:7.2f} ms", ours_with(commands::TextRoute::Candidates),
                           ours_with(commands::TextRoute::PageWalk));
    std::printf("  %-14s %-10s %6zu %7.2f ms %7.2f ms %7.2f %s  %s\n", c.what,
                fmt::format("\"{}\"", c.text).c_str(), our_rows, ours, anchor, ours / anchor,
                routes.c_str(),
                c.indexed ? fmt::format("<= {:.0f} ms {}", std::max(50.0, 1.5 * anchor),
                                        ours <= std::max(50.0, 1.5 * anchor) ? "met" : "MISSED")
                                .c_str()
                          : "(none)");
  }
}

// A catalogue grown shoot by shoot (bench::fill_shoots) and the shapes its texts and drives make,
// each beside the shell with the share of the assets its filter keeps.
void run_shoots(int assets, int runs) {
  ScratchDir dir;
  const auto file = dir.path() / "harrowick-local.db";
  ShootLayout layout;
  double filled = 0;
  {
    auto pool = db::open_database(file);
    if (!pool) die("open", pool.error());
    auto w = (*pool)->writer();
    if (auto dropped = db::drop_text_search_index(*w); !dropped) die("drop", dropped.error());
    auto t0 = Clock::now();
    auto made = fill_shoots(*w, assets);
    if (!made) die("fill", made.error());
    filled = millis(Clock::now() - t0);
    layout = std::move(*made);
  }
  std::printf("%d assets in %lld shoots of %d-%d (generated in %.0f ms without the index)\n",
              assets, static_cast<long long>(layout.shoots), layout.first_year, layout.last_year,
              filled);
  auto t0 = Clock::now();
  BenchApp app(dir.path());
  report_index_build(app, t0);
  KeptSqlite shell(file);

  const ShootTexts t = shoot_texts(layout);
  const auto& team = nearest_share(layout.teams, layout.assets, 0.05);
  const auto& common = nearest_share(layout.prefixes, layout.assets, 1.0);
  std::printf(
      "  team \"%s\": %lld shoots; name prefix \"%s\" on %.1f %% of assets; \"%s\" matches "
      "%lld assets; the backup drive (vol %lld) holds %d-%d, the internal drive (vol %lld) the "
      "rest\n",
      team.text.c_str(), static_cast<long long>(team.shoots), common.text.c_str(),
      100.0 * double(common.assets) / double(assets), t.rare_name.c_str(),
      static_cast<long long>(layout.rare_name_assets), static_cast<long long>(layout.backup_volume),
      layout.backup_years.front(), layout.backup_years.back(),
      static_cast<long long>(layout.internal_volume));
  const int64_t internal = layout.internal_volume, backup = layout.backup_volume;
  const std::string year = std::to_string(layout.last_year - 2);
  const std::vector<ShapeCase> cases = {
      {.what = "team ~5 %", .text = t.team},
      {.what = "club ~30 %", .text = t.club},
      {.what = "player ~1 %", .text = t.player},
      {.what = "words", .text = t.words},
      {.what = "rare name", .text = t.rare_name},
      {.what = "2 chars ~1 %", .text = t.two_characters},
      {.what = "internal + player", .text = t.player, .volume = internal},
      {.what = "year folder", .folder = year, .folder_volume = internal},
      {.what = "backup, old years", .volume = backup},
      {.what = "team, deep", .text = t.team, .offset = team.assets * 3 / 4},
      {.what = "club, deep", .text = t.club, .offset = assets / 20},
      {.what = "internal, deep", .volume = internal, .offset = assets / 4},
      {.what = "year folder, deep",
       .folder = year,
       .offset = assets / 20,
       .folder_volume = internal},
  };
  run_cases(app, shell, runs, cases, assets);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10000, 100000, 1000000};
  if (argc > 1) {
    sizes.clear();
    std::stringstream list(argv[1]);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::printf(
      "bench_catalog_search: first page of 200, median of %d runs; ours in-process, "
      "sqlite3 one kept shell on the plain statement\n",
      runs);
  const std::string which = argc > 3 ? argv[3] : "both";
  if (which == "shoots") {
    for (int n : sizes) run_shoots(n, runs);
    return 0;
  }
  if (which != "shapes") {
    for (int n : sizes) run_size(n, runs);
    insert_cost(std::min(sizes.back(), 100000));
  }
  if (which != "plain")
    for (int n : sizes) run_size(n, runs, CatalogShapes{true});
  return 0;
}
