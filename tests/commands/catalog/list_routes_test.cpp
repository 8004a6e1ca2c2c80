// The route a page takes must cost about what the cheaper route costs on the catalogue's shape:
// a walk where matches come early, a set where they are few or far. The routes race in time, so
// the bounds here are of work (rows visited, read, probed, looked up and checked) and hold
// whichever way a race goes.

#include "commands/catalog/list_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "commands/catalog/list.h"
#include "commands/catalog/school_catalogue.h"
#include "commands/catalog/shaped_catalogue.h"
#include "commands/catalog/shoot_catalogue.h"
#include "db/text_search_index.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

// The routes' work on one catalogue, each route alone and chosen.
class RouteWork {
 public:
  explicit RouteWork(db::DbPool& pool) : pool_(pool) {}

  struct Run {
    std::string page;
    ListTrace trace;
  };
  Run run(const CatalogFilter& f, TextRoute route, QueryForm form = QueryForm::Indexed) {
    auto r = pool_.reader();
    Run out;
    auto page = catalog_list_rows(*r, f, form, route, &out.trace);
    EXPECT_TRUE(page) << page.error().chain();
    if (page) out.page = page->dump();
    return out;
  }

  // The chosen route's run with the least work, of runs until one's work is within `bound`.
  // The race's turns are timed: a thread put off its core in the walk's turn gives the sets a
  // turn as long, in which they read many times the rows they would on a quiet machine. A route
  // chosen badly costs too much on every run, a preempted turn on one; each run's answer counts.
  Run least_work(const CatalogFilter& f, int64_t bound, const std::string& expected,
                 const std::string& what) {
    constexpr int kRuns = 5;
    Run best = run(f, TextRoute::Chosen);
    EXPECT_EQ(best.page, expected) << what;
    for (int i = 1; i < kRuns && best.trace.work() > bound; ++i) {
      Run again = run(f, TextRoute::Chosen);
      EXPECT_EQ(again.page, expected) << what;
      if (again.trace.work() < best.trace.work()) best = std::move(again);
    }
    return best;
  }

  // The chosen route answers as the plain statement does, and its work (of every route that
  // ran) stays within a small factor of the cheaper route's run alone. The race gives each
  // route the same time, a route's work per unit of time differs by a few times between routes
  // and a busy machine skews the turns; the first turns add a little whatever the shape.
  void expect_bounded(const CatalogFilter& f, const std::string& what) {
    constexpr int64_t kFactor = 10, kSlack = 8000;
    const Run plain = run(f, TextRoute::Chosen, QueryForm::Plain);
    int64_t cheaper = std::numeric_limits<int64_t>::max();
    std::vector<TextRoute> alone = {TextRoute::PageWalk};
    if (f.text) alone.push_back(TextRoute::Candidates);
    if (f.volume_id || f.folder) alone.push_back(TextRoute::Places);
    for (auto route : alone) {
      const Run one = run(f, route);
      EXPECT_EQ(one.page, plain.page) << what << " route " << static_cast<int>(route);
      cheaper = std::min(cheaper, one.trace.work());
    }
    const Run chosen = least_work(f, kFactor * cheaper + kSlack, plain.page, what);
    EXPECT_LE(chosen.trace.work(), kFactor * cheaper + kSlack)
        << what << ": " << chosen.trace.route << " visited " << chosen.trace.visited << " read "
        << chosen.trace.read << " probed " << chosen.trace.probed << " looked up "
        << chosen.trace.looked_up << " checked " << chosen.trace.checked << ", cheaper " << cheaper;
  }

  struct Case {
    std::string what;
    std::optional<std::string> text;
    std::optional<int64_t> volume;
    std::optional<std::string> folder;  // on `folder_volume`
    int64_t folder_volume = 1;
  };
  static CatalogFilter filter_of(const Case& c, int64_t limit) {
    CatalogFilter f;
    f.text = c.text;
    f.volume_id = c.volume;
    if (c.folder) {
      f.folder_volume_id = c.folder_volume;
      f.folder = c.folder;
    }
    f.limit = limit;
    return f;
  }
  void expect_cases_bounded(std::span<const Case> cases, int64_t limit) {
    for (const auto& c : cases) expect_bounded(filter_of(c, limit), c.what);
  }

 private:
  db::DbPool& pool_;
};

class ListRoutesTest : public testing::ShapedCatalogue {
 protected:
  // A catalogue of shoots as a group photographer's grows: shoots of 60 to 140 photos taken
  // within an hour or two, a few a week, so a team's photos lie together in page order; teams
  // and age groups, a club that a third of the shoots are for, players whose frequencies are
  // skewed; names from a camera counter that wraps, raw and JPEG pairs; an internal drive
  // holding everything by year and a backup drive holding copies of the two oldest years.
  static constexpr int64_t kInternal = 1, kBackup = 2;
  void fill_shoots(int shoots) {
    add_volume("INTERNAL", dir().string());
    add_volume("BACKUP", std::nullopt);
    const std::string n = std::to_string(shoots);
    // Shoot k starts on its day of eight years; its photos are 20 s apart.
    std::string sql =
        "BEGIN; CREATE TEMP TABLE shoot AS WITH RECURSIVE s(k) AS (SELECT 0 UNION ALL SELECT k + "
        "1 FROM s WHERE k + 1 < " +
        n +
        ") SELECT k, 60 + (k * 37) % 81 AS size, 1262304000 + k * "
        "86400 * 2920 / " +
        n + " AS start FROM s;";
    sql +=
        "CREATE TEMP TABLE photo AS WITH RECURSIVE j(value) AS (SELECT 0 UNION ALL SELECT value + "
        "1 FROM j WHERE value < 139) SELECT ROW_NUMBER() OVER (ORDER BY s.k, j.value) AS i, s.k, "
        "j.value AS j, s.start + j.value * 20 AS t FROM shoot s, j WHERE j.value < s.size;";
    sql +=
        "INSERT INTO cat_assets (id, content_hash, capture_at, people, keywords) SELECT i, "
        "printf('%064x', i), t, CASE WHEN i % 3 = 0 THEN '[\"Player ' || ((i * i) % 97 % (1 + i "
        "% 40)) || '\"]' END, '[\"Team ' || char(65 + k % 13) || ' U' || (10 + k % 5) || '\", \"' "
        "|| CASE WHEN k % 3 = 0 THEN 'Harbour Rovers' ELSE 'Club ' || (k % 17) END || '\", \"' || "
        "CASE j % 4 WHEN 0 THEN 'portrait' WHEN 1 THEN 'action' ELSE 'group' END || '\"]' FROM "
        "photo;";
    // The camera's counter wraps at 10,000; a raw and a JPEG of each; a rare odd name.
    for (std::string ext : {"CR2", "JPG"}) {
      const std::string name =
          "printf('DSC_%04d', i % 10000) || CASE WHEN i % 1999 = 0 THEN 'qz' ELSE '' END || '." +
          ext + "'";
      sql +=
          "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
          "SELECT i, 1, strftime('%Y', t, 'unixepoch') || '/' || " +
          name + ", " + name + ", 1000, '" + (ext == "CR2" ? "raw" : "jpeg") + "' FROM photo;";
    }
    sql +=
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT asset_id, 2, 'copy/' || rel_path, filename, bytes, role FROM cat_file_instances "
        "WHERE role = 'raw' AND rel_path < '2012/';";
    exec(sql + "DROP TABLE photo; DROP TABLE shoot; COMMIT; ANALYZE");
  }
};

TEST_F(ListRoutesTest, EachShapeCostsAboutWhatTheCheaperRouteCosts) {
  constexpr int64_t kAssets = 20000;
  fill_shapes(kAssets);
  const RouteWork::Case cases[] = {
      {"spread, few", "team, player 7", {}, {}},
      {"spread, many", "Player 1", {}, {}},
      {"most", "dsc", {}, {}},
      {"none", "zebra", {}, {}},
      // None matches, but every asset's name is a candidate ("_" is a wildcard, so the index
      // looks for "cr2" alone).
      {"none, every asset a candidate", "cr2_zz", {}, {}},
      {"far end", "IMG_00", {}, {}},
      {"stretch", "relay", {}, {}},
      {"one character", "7", {}, {}},
      {"two characters, none", "zq", {}, {}},
      {"large volume", {}, kBigVolume, {}},
      {"small volume", {}, kOldVolume, {}},
      {"folder", {}, {}, "2019"},
      {"far folder", {}, {}, "far"},
      {"text and large volume", "dsc", kBigVolume, {}},
      {"text and small volume", "dsc", kOldVolume, {}},
  };
  RouteWork(pool()).expect_cases_bounded(cases, 50);
}

TEST_F(ListRoutesTest, ShootsCostAboutWhatTheCheaperRouteCosts) {
  fill_shoots(240);
  const RouteWork::Case cases[] = {
      {"a team and age group, clustered", "Team C U12", {}, {}},
      {"a club a third of the shoots are for", "Harbour Rovers", {}, {}},
      {"a player", "Player 29", {}, {}},
      {"a wildcard across words", "Team D U13%portrait", {}, {}},
      // "DSC" is every name's; the match is rare.
      {"a common run with a rare match", "DSC%qz", {}, {}},
      {"two characters, clustered", "U1", {}, {}},
      {"two characters, rare", "qz", {}, {}},
      {"the internal drive and a player", "Player 29", kInternal, {}},
      {"a year folder", {}, {}, "2013"},
      {"an old year folder", {}, {}, "2010"},
      {"the backup drive of old years", {}, kBackup, {}},
      {"a text on the backup drive", "Harbour", kBackup, {}},
      {"a team in an old year", "Team A", {}, "2011"},
  };
  RouteWork(pool()).expect_cases_bounded(cases, 200);
}

// A set's cost comes from its counts when they can tell it within their budget: exact for a small
// volume, too dear for a large one that the rest of the walk is not worth, untold for one the
// budget cuts short; a text's plan keeps the rarer trigrams, reads a table whole where a trigram
// is in every row, and is untold where its counts are cut short near the set's worth.
TEST_F(ListRoutesTest, SetsArePricedByTheirCountsOrLeftUntold) {
  fill_shapes(20000);
  auto r = pool().reader();
  using list_sql::Driver;
  using list_sql::place_set_cost;
  using list_sql::plan_text_set;
  constexpr double kMuch = 1e12;
  auto count = [&](const std::string& sql) {
    return r->query_one(sql, [](db::Statement& s) { return s.int64(0); }).value_or(-1);
  };
  CatalogFilter old_volume, big_volume;
  old_volume.volume_id = kOldVolume;
  big_volume.volume_id = kBigVolume;
  const int64_t old_files = count("SELECT COUNT(*) FROM cat_file_instances WHERE volume_id = 3");
  ASSERT_GT(old_files, 0);

  std::optional<double> sampled;
  auto small = place_set_cost(*r, old_volume, Driver::Volume, kMuch, 4096, sampled);
  ASSERT_TRUE(small) << small.error().chain();
  EXPECT_FALSE(small->untold);
  EXPECT_TRUE(std::isfinite(small->cost));
  auto dear = place_set_cost(*r, big_volume, Driver::Volume, 1000, 4096, sampled);
  ASSERT_TRUE(dear);
  EXPECT_TRUE(std::isinf(dear->cost));
  EXPECT_FALSE(dear->untold) << "counted past its worth: known too dear";
  auto cut = place_set_cost(*r, big_volume, Driver::Volume, kMuch, 256, sampled);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(std::isinf(cut->cost));
  EXPECT_TRUE(cut->untold) << "counted only to the budget, and worth far more than it holds";
  // The samples, spread over the files, tell a volume holding every other asset closely.
  const auto big_files =
      static_cast<double>(count("SELECT COUNT(*) FROM cat_file_instances WHERE volume_id = 1"));
  ASSERT_TRUE(sampled);
  EXPECT_NEAR(*sampled, big_files, big_files / 4);
  auto whole = place_set_cost(*r, big_volume, Driver::Volume, kMuch, 1 << 30, sampled);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->untold);
  EXPECT_GT(whole->cost, small->cost);
  // Where the walk's visits cost far more than reading a set's rows, the race prices the rows
  // lower: the volume too dear above is then counted whole within the same worth, at that price.
  std::optional<double> unsampled;
  auto cheap =
      place_set_cost(*r, big_volume, Driver::Volume, big_files / 10, 1 << 30, unsampled, 0.05);
  ASSERT_TRUE(cheap);
  EXPECT_FALSE(cheap->untold);
  EXPECT_DOUBLE_EQ(cheap->cost, 0.05 * big_files);

  auto plan = [&](const std::string& text, int64_t budget, double worth = 1e12,
                  double candidate_cost = list_sql::kCandidateCost) {
    auto match = db::text_search_match(text);
    EXPECT_TRUE(match) << text;
    auto p = plan_text_set(*r, match, worth, budget, candidate_cost);
    EXPECT_TRUE(p) << text << ": " << p.error().chain();
    return p ? *p : list_sql::TextPlan{};
  };
  // "pla" is every fifth asset's ("Player N"); "tea" only the spread's.
  const auto spread = plan("team, player 7", 1 << 20);
  EXPECT_FALSE(spread.untold);
  EXPECT_TRUE(std::isfinite(spread.cost));
  ASSERT_TRUE(spread.tags_match);
  EXPECT_NE(spread.tags_match->find("\"tea\""), std::string::npos) << *spread.tags_match;
  EXPECT_EQ(spread.tags_match->find("\"pla\""), std::string::npos) << *spread.tags_match;
  // Its candidates priced ten times lower: the same plan at a tenth of the cost, so a worth that
  // made it too dear at the usual price no longer does.
  const double spread_worth = spread.cost / 2;
  EXPECT_TRUE(std::isinf(plan("team, player 7", 1 << 20, spread_worth).cost));
  const auto cheap_spread =
      plan("team, player 7", 1 << 20, spread_worth, list_sql::kCandidateCost / 10);
  EXPECT_DOUBLE_EQ(cheap_spread.cost, spread.cost / 10);
  EXPECT_EQ(cheap_spread.tags_match, spread.tags_match);
  // "dsc" is in every name but the far end's and the root files'.
  const auto most = plan("dsc", 1 << 20);
  EXPECT_FALSE(most.untold);
  EXPECT_FALSE(most.names_match) << "a trigram in most names: the table is read whole";
  // The stretch lies between the samples, so counts cut short cannot tell it, and the samples
  // find none of it.
  const auto cut_relay = plan("relay", 256);
  EXPECT_TRUE(cut_relay.untold);
  EXPECT_TRUE(std::isinf(cut_relay.cost));
  EXPECT_EQ(cut_relay.told, 0);
  // A spread's samples tell it closely: within half to four times its assets, in the cost of
  // its candidates (a visit and a half each).
  const auto cut_spread = plan("team, player 7", 256);
  EXPECT_TRUE(cut_spread.untold);
  const double spread_assets = static_cast<double>(
      count("SELECT COUNT(*) FROM cat_assets WHERE keywords LIKE '%team, player 7%'"));
  EXPECT_GT(cut_spread.told, spread_assets / 2);
  EXPECT_LT(cut_spread.told, spread_assets * 4);
  const auto relay = plan("relay", 1 << 20);
  EXPECT_FALSE(relay.untold);
  EXPECT_TRUE(relay.indexed());
}

// A set's reads price its rows only when there are enough of them and they say the row costs
// at least a fifth less than is assumed; and the longer turn goes only to a set whose rest, read
// and put in order, costs under half of the walk's rest.
TEST(RacePricing, ReadsPriceRowsOnlyWhenEnoughAndAFifthCheaper) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const double assumed = list_sql::kCandidateCost;
  // 0.35 us a row read, against a walk visit of 8 us: a row costs 1.05 us in all, 0.13 visits.
  const auto far_visits =
      list_sql::priced_from_reads(nanoseconds(350 * 4096), 4096, microseconds(8), assumed);
  ASSERT_TRUE(far_visits);
  EXPECT_NEAR(*far_visits, 1.05 / 8, 1e-9);
  // The same reads where a visit costs 0.7 us price a row at 1.5 visits: no cheaper than assumed.
  EXPECT_FALSE(
      list_sql::priced_from_reads(nanoseconds(350 * 4096), 4096, nanoseconds(700), assumed));
  // Where a visit costs 1 us (a common surname's, deep in the pages) they price a row at 1.05
  // visits, 30 % under the assumed: the price holds. At 0.8 us, 1.31 visits: too near to tell.
  const auto dear_visits =
      list_sql::priced_from_reads(nanoseconds(350 * 4096), 4096, microseconds(1), assumed);
  ASSERT_TRUE(dear_visits);
  EXPECT_NEAR(*dear_visits, 1.05, 1e-9);
  EXPECT_FALSE(
      list_sql::priced_from_reads(nanoseconds(350 * 4096), 4096, nanoseconds(800), assumed));
  // Under half the assumed cost, but too few rows read to tell.
  EXPECT_FALSE(
      list_sql::priced_from_reads(nanoseconds(350 * 1000), 1000, microseconds(8), assumed));
  // A walk that has visited nothing yet prices nothing.
  EXPECT_FALSE(list_sql::priced_from_reads(nanoseconds(350 * 4096), 4096, nanoseconds(0), assumed));

  // 14,000 of 27,000 rows read at 0.46 us: 6 ms left to read, 25 ms to put in order.
  const auto read = nanoseconds(460 * 14000);
  const auto turn = list_sql::long_turn(27000, 14000, read, milliseconds(80));
  ASSERT_TRUE(turn);
  const double turn_ms = std::chrono::duration<double, std::milli>(*turn).count();
  EXPECT_NEAR(turn_ms, 2 * 13000 * 0.46e-3, 1e-6);
  // A rest only a little longer than that work gives no longer turn.
  EXPECT_FALSE(list_sql::long_turn(27000, 14000, read, milliseconds(59)));
  // Little read yet (12 ms of reading left): the turn is at most a quarter of the walk's rest.
  const auto capped = list_sql::long_turn(27000, 1024, nanoseconds(460 * 1024), milliseconds(80));
  ASSERT_TRUE(capped);
  EXPECT_EQ(*capped, milliseconds(20));
  // A set read as far as its samples tell, or read too little to tell its speed, gets none.
  EXPECT_FALSE(list_sql::long_turn(14000, 14000, read, milliseconds(500)));
  EXPECT_FALSE(list_sql::long_turn(27000, 1000, nanoseconds(460 * 1000), milliseconds(500)));
}

// A page that a short walk fills is walked: reading a whole set there is what the bound above
// must catch.
TEST_F(ListRoutesTest, AShortWalkIsNotGivenUpForAWholeSet) {
  fill_shoots(240);
  CatalogFilter f;
  f.text = "DSC";
  f.limit = 200;
  RouteWork work(pool());
  const auto walk = work.run(f, TextRoute::PageWalk);
  const auto set = work.run(f, TextRoute::Candidates);
  EXPECT_GT(set.trace.work(), 10 * walk.trace.work() + 8000) << "the set must be dear here";
  const auto chosen = work.least_work(f, set.trace.work() / 4 - 1, walk.page, "DSC");
  EXPECT_LT(chosen.trace.work(), set.trace.work() / 4);
}

// A set of no rows is read whole in the sets' first steps, before the walk's first turn: a word
// no photo holds, or a drive or folder that holds nothing, is answered without a visit.
TEST_F(ListRoutesTest, ASetOfNoRowsAnswersBeforeTheWalk) {
  fill_shapes(20000);
  const RouteWork::Case cases[] = {
      {"a word no photo holds", "zebra", {}, {}},
      {"a drive that holds nothing", {}, 99, {}},
      {"a folder that holds nothing", {}, {}, "nowhere"},
      {"a word no photo holds on a large drive", "zebra", kBigVolume, {}},
  };
  RouteWork work(pool());
  for (const auto& c : cases) {
    const CatalogFilter f = RouteWork::filter_of(c, 50);
    const auto plain = work.run(f, TextRoute::Chosen, QueryForm::Plain);
    const auto chosen = work.run(f, TextRoute::Chosen);
    EXPECT_EQ(chosen.page, plain.page) << c.what;
    EXPECT_EQ(chosen.trace.visited, 0) << c.what << ": " << chosen.trace.route;
    EXPECT_NE(chosen.trace.route, "walk") << c.what;
  }
}

// The bench's catalogue of shoots, small: its texts at the shares they are named for.
class ListShootRoutesTest : public testing::ShootCatalogue {};

TEST_F(ListShootRoutesTest, ShootsCostAboutWhatTheCheaperRouteCosts) {
  const auto& l = fill_shoots(20000);
  const auto& t = texts();
  const std::string year = std::to_string(l.last_year - 1);
  const std::string old_year = std::to_string(l.backup_years.front());
  const RouteWork::Case cases[] = {
      {"a team clustered by shoot", t.team, {}, {}},
      {"a club", t.club, {}, {}},
      {"a player", t.player, {}, {}},
      {"a wildcard across words", t.words, {}, {}},
      {"a common run with a rare match", t.rare_name, {}, {}},
      {"two characters", t.two_characters, {}, {}},
      {"the internal drive and a player", t.player, l.internal_volume, {}},
      {"a year folder", {}, {}, year, l.internal_volume},
      {"the backup drive of old years", {}, l.backup_volume, {}},
      {"a team on the backup drive", t.team, l.backup_volume, {}},
      {"a club in a year folder", t.club, {}, year, l.internal_volume},
      {"the archive's old year", {}, {}, old_year, l.archive_volume},
  };
  RouteWork(pool()).expect_cases_bounded(cases, 200);
}

// The school photographer's catalogue, small: each of the search bench's filters, at its offset
// and at the first page.
class ListSchoolRoutesTest : public testing::SchoolCatalogue {};

TEST_F(ListSchoolRoutesTest, EachFilterCostsAboutWhatTheCheaperRouteCosts) {
  fill_school();
  RouteWork work(pool());
  for (auto [what, f] : filters()) {
    work.expect_bounded(f, what);
    if (f.offset == 0) continue;
    f.offset = 0;
    work.expect_bounded(f, what + ", first page");
  }
}

// Ids of 0 and below: a walk that ends on the rows it read answers the whole page, a short
// text (which the index cannot serve) included.
TEST_F(ListRoutesTest, IdsOfZeroAndBelowAreWalkedLikeAnyOther) {
  // The newest two, with ids 1 and 2, match none of the texts.
  exec(
      "INSERT INTO cat_assets (id, content_hash, capture_at, people) VALUES (1, 'h1', 90, "
      "'[\"Cy\"]'), (2, 'h2', 80, NULL), (-7, 'h-7', 10, '[\"Ann\"]'), (0, 'h0', 20, "
      "'[\"Ann\"]'), (-2, 'h-2', NULL, '[\"Bo\"]')");
  for (auto [text, limit] : {std::pair{"an", 1}, {"an", 2}, {"ann", 1}, {"b", 1}}) {
    CatalogFilter f;
    f.text = text;
    f.limit = limit;
    auto r = pool().reader();
    for (auto route :
         {TextRoute::Chosen, TextRoute::FirstWalk, TextRoute::Candidates, TextRoute::Tables}) {
      auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
      ASSERT_TRUE(ours) << ours.error().chain();
      auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
      ASSERT_TRUE(plain) << plain.error().chain();
      EXPECT_FALSE(plain->empty()) << text;
      EXPECT_EQ(ours->dump(), plain->dump()) << text;
    }
  }
}

}  // namespace
}  // namespace quillmar::catalog
