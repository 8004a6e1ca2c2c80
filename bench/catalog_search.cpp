// The Library's text search on generated catalogues, the first page of 200 (or the page at an
// offset) of each filter: ours (catalog_list_text, the command's answer) beside the sqlite3
// shell running the plain statement on the same file in one kept process, and beside them each
// route ours chooses from forced alone (the page walk, the text's set, the volume's or folder's
// set), medians of alternating runs. Every answer is checked against the plain statement's, the
// shell's text byte for byte. Each filter gets a verdict against its targets: within 50 ms or 1.3
// times the shell (for a text only the far end holds, 150 ms or 0.6 times), within 1.5 times the
// cheaper forced route where that is cheaper than the shell, and the walk alone within 1.05 times
// the shell where the shell takes 50 ms or more; each catalogue ends with the count met.
//
// The catalogues: plain (bench::fill_catalog), the routes' shapes (CatalogShapes), a catalogue
// grown shoot by shoot (bench::fill_shoots), a school photographer's (bench::fill_school) and one
// whose oldest tenth alone holds a text (bench::fill_oldest). Each size also says how long the
// text search index takes to build at open on a catalogue that has none, its size on disk, and
// (plain) what the index's triggers add to inserting the catalogue's rows.
//
//   bench_catalog_search [sizes=10000,100000,1000000] [runs=5, 0 to make the catalogues only]
//                        [both|plain|shapes|shoots|school|oldest] [keep-folder]
//
// With a keep folder, each catalogue is kept in <keep-folder>/<kind>-<size>-g<generator>/ and
// used again by the next run; its definition.txt, written once the catalogue is ready, holds what
// the fill said. BENCH_CASES="<filter name>|..." runs only the cases named; BENCH_SIDES="ours|..."
// times only the sides named (to profile one; the verdicts then mean nothing); TRACE_ROUTES=1
// prints each run's route and work. BENCH_SHELL_MMAP=<bytes> has the shell map that much of the
// file (PRAGMA mmap_size) before its first statement, as the program maps all of it (up to
// SQLite's limit): the anchor then reads as ours does instead of by calls. Pin the bench to two
// cores (taskset -c N,M): the shell, every forced route and the command's race run on the first
// (pin_sides), the walk beside that race on the second; a virtual machine's cores can differ in
// speed by half from one to the next, so the shell and the routes it is compared with share one.
// On one core the command's page races alone.

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "bench_util.h"
#include "catalog_seed.h"
#include "commands/catalog/list.h"
#include "db/text_search_index.h"
#include "kept_sqlite.h"
#include "platform/usable_cores.h"

using namespace quillmar;
using namespace quillmar::bench;

namespace {

void die(const std::string& what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.chain().c_str());
  std::exit(1);
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Keeps this thread, and the shell started after it, on the lowest of the process's cores when
// it has several: the shell, each forced route and the race of the command's page then run on
// one core alike, and the walk beside that race on the pool's reading helper, started first, on
// the others (the process's cores are counted before the pin, as the command counts them).
void pin_sides(BenchApp& app) {
  if (platform::usable_cores() < 2) return;
  (void)app.pool->try_run_aside([] {});
  (void)platform::keep_thread_on_lowest_core();
}

// Has the shell map the file as BENCH_SHELL_MMAP says (see the header).
void map_shell_file(KeptSqlite& shell) {
  if (const char* bytes = std::getenv("BENCH_SHELL_MMAP"))
    (void)shell.answer("PRAGMA mmap_size = " + std::to_string(std::strtoll(bytes, nullptr, 10)));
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

// The page as the shell prints the plain statement's rows (list mode: the columns joined by
// "|", null as nothing), made from our answer.
std::string shell_text(const Json& rows) {
  auto cell = [](const Json& v) -> std::string {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
  };
  std::string out;
  for (const auto& r : rows)
    out += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", cell(r["asset_id"]),
                       cell(r["capture_at"]), cell(r["rating"]), cell(r["width"]),
                       cell(r["height"]), cell(r["people"]), cell(r["keywords"]),
                       cell(r["filename"]), cell(r["thumb_path"]), cell(r["preview_path"]));
  return out;
}

// A catalogue file to measure: made afresh in a scratch folder, or kept in a folder of its own
// and used again while its definition (the generator and size, with what the fill said) holds.
struct Catalogue {
  std::optional<ScratchDir> scratch;
  std::filesystem::path dir;
  std::string definition;  // the first line of definition.txt
  std::string layout;      // what the fill said, the rest of it
  bool reused = false;
  double fill_ms = 0;
  std::filesystem::path file() const { return dir / "harrowick-local.db"; }
  // Once the index is built, the file is ready to be used again.
  void mark_ready() const {
    if (scratch) return;
    std::ofstream(dir / "definition.txt") << definition << "\n" << layout;
  }
};

Catalogue prepare(const std::string& keep, const std::string& kind, int64_t size,
                  const std::string& generator,
                  const std::function<std::string(db::Connection&)>& fill) {
  Catalogue c;
  c.definition = fmt::format("{} {} assets, generator {}", kind, size, generator);
  if (keep.empty()) {
    c.scratch.emplace();
    c.dir = c.scratch->path();
  } else {
    // Each generator's catalogues in a folder of their own, so that a run of another version
    // never takes the place of one kept.
    c.dir = std::filesystem::path(keep) / fmt::format("{}-{}-g{}", kind, size, generator);
    std::ifstream in(c.dir / "definition.txt");
    std::string first;
    if (in && std::getline(in, first) && first == c.definition &&
        std::filesystem::exists(c.file())) {
      std::stringstream rest;
      rest << in.rdbuf();
      c.layout = rest.str();
      c.reused = true;
      return c;
    }
    std::filesystem::remove_all(c.dir);  // a fill that did not end
    std::filesystem::create_directories(c.dir);
  }
  auto pool = db::open_database(c.file());
  if (!pool) die("open", pool.error());
  auto w = (*pool)->writer();
  // Without the text search index's triggers the rows go in at twice the speed; the index is
  // built at the open that follows, as a catalogue that has none gets it.
  if (auto dropped = db::drop_text_search_index(*w); !dropped) die("drop", dropped.error());
  auto t0 = Clock::now();
  c.layout = fill(*w);
  c.fill_ms = millis(Clock::now() - t0);
  return c;
}

std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      kv[line.substr(0, eq)] = line.substr(eq + 1);
  return kv;
}

// What the triggers add to inserting the rows: fills of `assets` with and without the index.
void insert_cost(int assets) {
  double with = 0, without = 0;
  for (bool indexed : {false, true}) {
    ScratchDir dir;
    auto pool = db::open_database(dir.path() / "harrowick-local.db");
    if (!pool) die("open", pool.error());
    auto w = (*pool)->writer();
    if (!indexed)
      if (auto dropped = db::drop_text_search_index(*w); !dropped) die("drop", dropped.error());
    auto t0 = Clock::now();
    if (auto filled = fill_catalog(*w, assets); !filled) die("fill", filled.error());
    (indexed ? with : without) = millis(Clock::now() - t0);
  }
  std::printf(
      "  inserting %d assets' rows: %.0f ms with the index's triggers, %.0f ms without "
      "(x%.2f)\n",
      assets, with, without, with / without);
}

// The build at open of a catalogue that has no index yet: the open (since `t0`), then the
// background build until the index answers; and the index's size on disk.
void report_index_build(BenchApp& app, Clock::time_point t0, const Catalogue& c) {
  const double open_ms = millis(Clock::now() - t0);
  for (;;) {
    auto r = app.pool->reader();
    auto done = db::text_search_index_complete(*r);
    if (!done) die("complete", done.error());
    if (*done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double build_ms = millis(Clock::now() - t0);
  // The searches are timed once the build beside has merged the index's segments (a kept file
  // is merged at its first open by a program that merges); a merge that left off (its log says
  // why) is waited for ten minutes at most.
  for (auto until = Clock::now() + std::chrono::minutes(10);;) {
    auto segments = db::text_search_index_segments(*app.pool->reader());
    if (!segments) die("segments", segments.error());
    if (*segments <= db::kTextSearchMostSegments) break;
    if (Clock::now() >= until) {
      std::printf("  the index's segments are still %lld: timed unmerged\n",
                  static_cast<long long>(*segments));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double merged_ms = millis(Clock::now() - t0);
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
  if (c.reused)
    std::printf(
        "  kept file %s, index %.1f MiB of a %.1f MiB file (open %.0f ms; the index complete and "
        "its segments merged %.0f ms after the open began)\n",
        c.file().c_str(), index_mib, file_mib, open_ms, merged_ms);
  else
    std::printf(
        "  generated in %.0f ms without the index; index build at open: %.0f ms (open %.0f ms, "
        "the rest in the background), its segments merged %.0f ms after the open began; "
        "index %.1f MiB of a %.1f MiB file\n",
        c.fill_ms, build_ms, open_ms, merged_ms, index_mib, file_mib);
  c.mark_ready();
}

struct ShapeCase {
  std::string what;
  std::optional<std::string> text = std::nullopt;
  std::optional<int64_t> volume = std::nullopt;
  std::optional<std::string> folder = std::nullopt;  // on `folder_volume`
  bool far = false;  // a text only the far end of the page order holds
  int64_t offset = 0;
  int64_t folder_volume = 1;
  int64_t limit = 200;
};

commands::CatalogFilter filter_of(const ShapeCase& c) {
  commands::CatalogFilter f;
  f.text = c.text;
  f.volume_id = c.volume;
  if (c.folder) {
    f.folder_volume_id = c.folder_volume;
    f.folder = c.folder;
  }
  f.limit = c.limit;
  f.offset = c.offset;
  return f;
}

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

// The verdicts of one catalogue's filters.
struct Tally {
  int pages = 0, pages_met = 0, cheaper = 0, cheaper_met = 0, walks = 0, walks_met = 0;
  int answers = 0, answers_equal = 0;
};
int g_differs = 0;

std::string verdict(double value, double bound) {
  return fmt::format("<= {:.0f} ms {}", bound, value <= bound ? "met" : "MISSED");
}

// Each case's page, ours beside the shell and the forced routes, with the share of the assets
// its filter keeps and the verdicts.
void run_cases(BenchApp& app, KeptSqlite& shell, int runs, const std::vector<ShapeCase>& cases,
               int64_t assets) {
  if (runs == 0) return;  // the catalogue alone, made and kept
  std::printf("  load %s at the start\n", load().c_str());
  std::printf("  %-20s %-46s %8s %4s %9s %9s %5s %-10s %9s %9s %9s  %-17s %-17s %s\n", "shape",
              "filter", "share", "rows", "ours", "sqlite3", "ratio", "route", "walk", "text set",
              "place set", "page target", "cheaper route", "walk / sqlite3");
  Tally tally;
  // BENCH_CASES="<name>|<name>..." runs only the cases of those names.
  const char* only = std::getenv("BENCH_CASES");
  for (const auto& c : cases) {
    if (only && (std::string("|") + only + "|").find("|" + c.what + "|") == std::string::npos)
      continue;
    const commands::CatalogFilter f = filter_of(c);
    const std::string share =
        fmt::format("{:6.2f} %", 100.0 * double(matches(app, f)) / double(assets));

    // The answer every side must give: the plain statement's, in process and in the shell.
    const std::string sql = shell_statement(f);
    std::string expected;
    {
      auto r = app.pool->reader();
      auto page = catalog_list_rows(*r, f, catalog::QueryForm::Plain);
      if (!page) die("catalog_list_rows", page.error());
      expected = page->dump();
      if (shell.answer(sql) != shell_text(*page)) {
        std::printf("  %s: the plain statement's page differs from the shell's\n", c.what.c_str());
        ++g_differs;
      }
    }
    struct Side {
      std::string name;
      std::function<void()> run;
      std::vector<double> ms;
      std::function<void()> check = [] {};  // after the clock, so the check costs no side
    };
    std::vector<Side> sides;
    size_t rows = 0;
    commands::ListTrace trace;
    bool equal = true;
    // Each side of ours keeps its last page's text, for the check after the clock.
    std::map<int, std::string> last_pages;
    auto ours_with = [&](commands::TextRoute route, bool traced) {
      return [&, route, traced] {
        commands::ListTrace t;
        // The page as the command answers it (on the pool, the walk beside the race), its text
        // written from the rows; a forced route on one reader.
        auto page = route == commands::TextRoute::Chosen
                        ? commands::catalog_list_text(*app.pool, f, &t)
                        : commands::catalog_list_text(*app.pool->reader(), f,
                                                      catalog::QueryForm::Indexed, route, &t);
        if (!page) die("catalog_list_text", page.error());
        if (std::getenv("TRACE_ROUTES"))
          std::printf(
              "    trace %d: %s visited %lld read %lld probed %lld looked_up %lld checked %lld "
              "turns %lld\n",
              int(route), t.route.c_str(), (long long)t.visited, (long long)t.read,
              (long long)t.probed, (long long)t.looked_up, (long long)t.checked,
              (long long)t.turns);
        if (traced) trace = t;
        last_pages[int(route)] = std::move(page->text);
      };
    };
    auto check_of = [&](commands::TextRoute route) {
      return [&, route] {
        const std::string& text = last_pages[int(route)];
        if (text != expected) equal = false;
        if (route == commands::TextRoute::Chosen) rows = Json::parse(text).size();
      };
    };
    auto ours_side = [&](std::string name, commands::TextRoute route, bool traced) {
      return Side{std::move(name), ours_with(route, traced), {}, check_of(route)};
    };
    sides.push_back(ours_side("ours", commands::TextRoute::Chosen, true));
    sides.push_back({"sqlite3", [&] { (void)shell.answer(sql); }, {}});
    sides.push_back(ours_side("walk", commands::TextRoute::PageWalk, false));
    if (c.text) sides.push_back(ours_side("text set", commands::TextRoute::Candidates, false));
    if (c.volume || c.folder)
      sides.push_back(ours_side("place set", commands::TextRoute::Places, false));
    // BENCH_SIDES="<side>|..." times only those sides (to profile one), the others left out.
    if (const char* keep = std::getenv("BENCH_SIDES"))
      std::erase_if(sides, [&](const Side& s) {
        return (std::string("|") + keep + "|").find("|" + s.name + "|") == std::string::npos;
      });
    // Alternating sides: each run starts with the next one.
    for (int r = 0; r < runs; ++r)
      for (size_t k = 0; k < sides.size(); ++k) {
        Side& side = sides[(size_t(r) + k) % sides.size()];
        auto t0 = Clock::now();
        side.run();
        side.ms.push_back(millis(Clock::now() - t0));
        side.check();
      }
    std::map<std::string, double> median;
    for (auto& side : sides) {
      std::sort(side.ms.begin(), side.ms.end());
      median[side.name] = side.ms[side.ms.size() / 2];
    }
    const double ours = median["ours"], anchor = median["sqlite3"], walk = median["walk"];
    double cheaper = walk;
    for (const char* set : {"text set", "place set"})
      if (median.count(set)) cheaper = std::min(cheaper, median[set]);

    const double page_bound = c.far ? std::max(150.0, 0.6 * anchor) : std::max(50.0, 1.3 * anchor);
    ++tally.pages;
    tally.pages_met += ours <= page_bound;
    std::string cheaper_verdict = "-";
    if (cheaper < anchor) {
      ++tally.cheaper;
      tally.cheaper_met += ours <= 1.5 * cheaper;
      cheaper_verdict = verdict(ours, 1.5 * cheaper);
    }
    // The walk's cost per asset visited shows on long walks; on short pages the fixed costs of
    // an answer (the volumes, the JSON) are all there is to see.
    const bool long_walk = anchor >= 50;
    if (long_walk) {
      ++tally.walks;
      tally.walks_met += walk <= 1.05 * anchor;
    }
    ++tally.answers;
    tally.answers_equal += equal;
    if (!equal) ++g_differs;

    std::string filter = c.text ? fmt::format("\"{}\"", *c.text) : std::string();
    if (c.volume) filter += fmt::format("{}vol {}", filter.empty() ? "" : " ", *c.volume);
    if (c.folder)
      filter += fmt::format("{}vol {} {}/", filter.empty() ? "" : " ", c.folder_volume, *c.folder);
    if (c.offset) filter += fmt::format(" @{}", c.offset);
    if (filter.size() > 46)
      filter = filter.substr(0, 20) + "..." + filter.substr(filter.size() - 23);
    auto ms = [&](const char* name) {
      return median.count(name) ? fmt::format("{:6.1f} ms", median[name]) : std::string("-");
    };
    std::printf(
        "  %-20s %-46s %8s %4zu %6.1f ms %6.1f ms %5.2f %-10s %9s %9s %9s  %-17s %-17s %s%s\n",
        c.what.c_str(), filter.c_str(), share.c_str(), rows, ours, anchor, ours / anchor,
        trace.route.c_str(), ms("walk").c_str(), ms("text set").c_str(), ms("place set").c_str(),
        verdict(ours, page_bound).c_str(), cheaper_verdict.c_str(),
        fmt::format("x{:.2f} {}", walk / anchor,
                    !long_walk              ? "-"
                    : walk <= 1.05 * anchor ? "met"
                                            : "MISSED")
            .c_str(),
        equal ? "" : "  ANSWER DIFFERS");
    std::fflush(stdout);
  }
  std::printf(
      "  targets: page %d of %d met; cheaper route %d of %d met; walk (shell >= 50 ms) %d of %d "
      "met; answers %d "
      "of %d equal to the plain statement's (load %s at the end)\n",
      tally.pages_met, tally.pages, tally.cheaper_met, tally.cheaper, tally.walks_met, tally.walks,
      tally.answers_equal, tally.answers, load().c_str());
}

// The answers alone of more filters: ours, each forced route's and the shell's against the plain
// statement's.
void check_answers(BenchApp& app, KeptSqlite& shell, const std::vector<ShapeCase>& cases) {
  int equal = 0;
  for (const auto& c : cases) {
    const commands::CatalogFilter f = filter_of(c);
    auto r = app.pool->reader();
    auto plain = catalog_list_rows(*r, f, catalog::QueryForm::Plain);
    if (!plain) die("catalog_list_rows", plain.error());
    bool same = shell.answer(shell_statement(f)) == shell_text(*plain);
    for (auto route : {commands::TextRoute::Chosen, commands::TextRoute::PageWalk,
                       commands::TextRoute::Candidates, commands::TextRoute::Places}) {
      auto ours = catalog_list_rows(*r, f, catalog::QueryForm::Indexed, route);
      if (!ours) die("catalog_list_rows", ours.error());
      same = same && ours->dump() == plain->dump();
    }
    equal += same;
    if (!same) {
      ++g_differs;
      std::printf("  %s: ANSWER DIFFERS\n", c.what.c_str());
    }
  }
  std::printf(
      "  answers of %zu more filters (every route and the shell): %d equal to the plain "
      "statement's\n",
      cases.size(), equal);
}

std::string fill_plain(db::Connection& w, int assets, CatalogShapes shapes) {
  if (auto filled = fill_catalog(w, assets, shapes); !filled) die("fill", filled.error());
  return "";
}

void run_size(const std::string& keep, int assets, int runs, CatalogShapes shapes = {}) {
  Catalogue cat = prepare(keep, shapes.on ? "shapes" : "plain", assets, "1",
                          [&](db::Connection& w) { return fill_plain(w, assets, shapes); });
  std::printf("%d assets%s\n", assets, shapes.on ? " in the routes' shapes" : "");
  auto t0 = Clock::now();
  BenchApp app(cat.dir);
  report_index_build(app, t0, cat);
  pin_sides(app);
  KeptSqlite shell(cat.file());
  map_shell_file(shell);
  if (shapes.on) {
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
    return run_cases(app, shell, runs, cases, assets);
  }
  const std::vector<ShapeCase> cases = {
      {"hit ~2 %", "player 7"}, {"name hit ~1 %", "img_12"}, {"no hit", "zebra"},
      {"most hit", "cr2"},      {"wildcards", "c%ch 3_"},    {"1 character", "7"},
      {"2 characters", "pl"},   {"1 char, none", "q"},
  };
  run_cases(app, shell, runs, cases, assets);
}

// A catalogue grown shoot by shoot (bench::fill_shoots) and the shapes its texts and drives make.
std::string fill_shoots_layout(db::Connection& w, int assets) {
  auto made = fill_shoots(w, assets);
  if (!made) die("fill", made.error());
  const ShootLayout& l = *made;
  const ShootTexts t = shoot_texts(l);
  const auto& team = nearest_share(l.teams, l.assets, 0.05);
  const auto& common = nearest_share(l.prefixes, l.assets, 1.0);
  std::string out;
  auto put = [&](const char* k, const std::string& v) { out += fmt::format("{}={}\n", k, v); };
  put("shoots", std::to_string(l.shoots));
  put("first_year", std::to_string(l.first_year));
  put("last_year", std::to_string(l.last_year));
  put("team", t.team);
  put("team_shoots", std::to_string(team.shoots));
  put("team_assets", std::to_string(team.assets));
  put("club", t.club);
  put("player", t.player);
  put("words", t.words);
  put("rare_name", t.rare_name);
  put("rare_name_assets", std::to_string(l.rare_name_assets));
  put("two_characters", t.two_characters);
  put("prefix", common.text);
  put("prefix_share", fmt::format("{:.1f}", 100.0 * double(common.assets) / double(l.assets)));
  put("internal", std::to_string(l.internal_volume));
  put("backup", std::to_string(l.backup_volume));
  put("backup_from", std::to_string(l.backup_years.front()));
  put("backup_to", std::to_string(l.backup_years.back()));
  return out;
}

void run_shoots(const std::string& keep, int assets, int runs) {
  Catalogue cat = prepare(keep, "shoots", assets, "1",
                          [&](db::Connection& w) { return fill_shoots_layout(w, assets); });
  auto kv = key_values(cat.layout);
  std::printf("%d assets in %s shoots of %s-%s\n", assets, kv["shoots"].c_str(),
              kv["first_year"].c_str(), kv["last_year"].c_str());
  auto t0 = Clock::now();
  BenchApp app(cat.dir);
  report_index_build(app, t0, cat);
  pin_sides(app);
  KeptSqlite shell(cat.file());
  map_shell_file(shell);
  std::printf(
      "  team \"%s\": %s shoots; name prefix \"%s\" on %s %% of assets; \"%s\" matches "
      "%s assets; the backup drive (vol %s) holds %s-%s, the internal drive (vol %s) the "
      "rest\n",
      kv["team"].c_str(), kv["team_shoots"].c_str(), kv["prefix"].c_str(),
      kv["prefix_share"].c_str(), kv["rare_name"].c_str(), kv["rare_name_assets"].c_str(),
      kv["backup"].c_str(), kv["backup_from"].c_str(), kv["backup_to"].c_str(),
      kv["internal"].c_str());
  const int64_t internal = std::stoll(kv["internal"]), backup = std::stoll(kv["backup"]);
  const std::string year = std::to_string(std::stoi(kv["last_year"]) - 2);
  const std::vector<ShapeCase> cases = {
      {.what = "team ~5 %", .text = kv["team"]},
      {.what = "club ~30 %", .text = kv["club"]},
      {.what = "player ~1 %", .text = kv["player"]},
      {.what = "words", .text = kv["words"]},
      {.what = "rare name", .text = kv["rare_name"]},
      {.what = "2 chars ~1 %", .text = kv["two_characters"]},
      {.what = "internal + player", .text = kv["player"], .volume = internal},
      {.what = "year folder", .folder = year, .folder_volume = internal},
      {.what = "backup, old years", .volume = backup},
      {.what = "team, deep", .text = kv["team"], .offset = std::stoll(kv["team_assets"]) * 3 / 4},
      {.what = "club, deep", .text = kv["club"], .offset = assets / 20},
      {.what = "internal, deep", .volume = internal, .offset = assets / 4},
      {.what = "year folder, deep",
       .folder = year,
       .offset = assets / 20,
       .folder_volume = internal},
  };
  run_cases(app, shell, runs, cases, assets);
}

// A school photographer's catalogue (bench::fill_school): the filters the photographer uses,
// and those that make one route cheap and another dear.
void run_school(const std::string& keep, int assets, int runs) {
  Catalogue cat = prepare(keep, "school", assets, "3", [&](db::Connection& w) {
    auto made = fill_school(w, assets);
    if (!made) die("fill", made.error());
    return made->texts.text();
  });
  auto parsed = SchoolTexts::parse(cat.layout);
  if (!parsed) {
    std::fprintf(stderr, "%s: no texts in its definition\n", cat.dir.c_str());
    std::exit(1);
  }
  const SchoolTexts& t = *parsed;
  std::printf("%d photos of a school photographer\n", assets);
  auto t0 = Clock::now();
  BenchApp app(cat.dir);
  report_index_build(app, t0, cat);
  pin_sides(app);
  KeptSqlite shell(cat.file());
  map_shell_file(shell);
  std::printf(
      "  school \"%s\", class \"%s\", student \"%s\", surname \"%s\", packages \"%s\" (commonest) "
      "and \"%s\" (rarest), name fragment \"%s\"; volumes: SSD %lld, NAS %lld, archive %lld "
      "(offline)\n",
      t.school.c_str(), t.class_label.c_str(), t.student.c_str(), t.surname.c_str(),
      t.package.c_str(), t.rare_package.c_str(), t.name_fragment.c_str(),
      static_cast<long long>(t.ssd), static_cast<long long>(t.nas),
      static_cast<long long>(t.archive));
  auto cases_of = [](const std::vector<SchoolFilter>& filters) {
    std::vector<ShapeCase> out;
    for (const auto& f : filters)
      out.push_back({.what = f.what,
                     .text = f.text,
                     .volume = f.volume,
                     .folder = f.folder,
                     .offset = f.offset,
                     .folder_volume = f.folder_volume,
                     .limit = f.limit});
    return out;
  };
  run_cases(app, shell, runs, cases_of(school_filters(t, assets)), assets);
  if (runs == 0) return;
  check_answers(app, shell, cases_of(school_more_filters(t, assets)));
}

// Assets whose capture times rise with the id, where a text only the oldest tenth holds.
void run_oldest(const std::string& keep, int assets, int runs) {
  Catalogue cat = prepare(keep, "oldest", assets, "1", [&](db::Connection& w) {
    if (auto filled = fill_oldest(w, assets); !filled) die("fill", filled.error());
    return std::string();
  });
  std::printf("%d assets, \"%s\" on the oldest tenth only\n", assets, kOldestTenthText);
  auto t0 = Clock::now();
  BenchApp app(cat.dir);
  report_index_build(app, t0, cat);
  pin_sides(app);
  KeptSqlite shell(cat.file());
  map_shell_file(shell);
  const std::string far = kOldestTenthText;
  const std::vector<ShapeCase> cases = {
      {.what = "oldest tenth", .text = far, .far = true},
      {.what = "oldest tenth, deep", .text = far, .far = true, .offset = assets / 200},
      {.what = "oldest hundredth", .text = far + "0", .far = true},
      {.what = "oldest tenth + vol", .text = far, .volume = 1, .far = true},
      {.what = "newest tenth", .text = "img_09"},
      {.what = "keyword on most", .text = "school"},
      {.what = "every name", .text = "img_"},
      {.what = "volume, deep", .volume = 1, .offset = assets / 5},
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
  const int runs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
  const std::string which = argc > 3 ? argv[3] : "both";
  const std::string keep = argc > 4 ? argv[4] : "";
  std::printf(
      "bench_catalog_search: first page of 200 unless at an offset, medians of %d alternating "
      "runs; ours in-process, sqlite3 one kept shell on the plain statement; load %s\n",
      runs, load().c_str());
  if (which == "shoots" || which == "school" || which == "oldest") {
    for (int n : sizes) {
      if (which == "shoots") run_shoots(keep, n, runs);
      if (which == "school") run_school(keep, n, runs);
      if (which == "oldest") run_oldest(keep, n, runs);
    }
    return g_differs ? 1 : 0;
  }
  if (which != "shapes") {
    for (int n : sizes) run_size(keep, n, runs);
    insert_cost(std::min(sizes.back(), 100000));
  }
  if (which != "plain")
    for (int n : sizes) run_size(keep, n, runs, CatalogShapes{true});
  return g_differs ? 1 : 0;
}
