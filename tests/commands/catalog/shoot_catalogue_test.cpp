// The catalogue of shoots holds the shapes the route tests and the search bench rely on: each
// text's share, matches in runs of one shoot each, and a backup drive of the oldest years only.

#include "commands/catalog/shoot_catalogue.h"

#include <gtest/gtest.h>

#include "commands/catalog/list.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

class ShootCatalogueTest : public testing::ShootCatalogue {};

TEST_F(ShootCatalogueTest, HoldsTheSharesAndRunsItsTextsAndDrivesAreNamedFor) {
  const auto& l = fill_shoots();
  const auto& t = texts();
  ASSERT_EQ(count("SELECT count(*) FROM cat_assets"), l.assets);
  // The writers' triggers are all there again after the fill.
  expect_writer_triggers_whole();
  EXPECT_GE(l.shoots, l.assets / 800);
  EXPECT_LE(l.shoots, l.assets / 100 + 1);
  struct Case {
    std::string what, text;
    std::optional<int64_t> volume;
    double least, most;  // share of assets, in %
  };
  const Case cases[] = {
      {"team", t.team, {}, 3, 8},
      {"club", t.club, {}, 15, 45},
      {"player", t.player, {}, 0.4, 2.5},
      {"words", t.words, {}, 0.3, 6},
      {"common prefix", l.rare_name_wildcard.substr(0, 3), {}, 30, 45},
      {"rare name", t.rare_name, {}, 0.005, 0.2},
      {"two characters", t.two_characters, {}, 0.3, 3},
      {"internal drive", "", l.internal_volume, 65, 90},
      {"backup drive", "", l.backup_volume, 10, 35},
  };
  auto r = pool().reader();
  for (const auto& c : cases) {
    CatalogFilter f;
    if (!c.text.empty()) f.text = c.text;
    f.volume_id = c.volume;
    f.limit = l.assets;
    auto rows = catalog_list_rows(*r, f, QueryForm::Plain);
    ASSERT_TRUE(rows) << rows.error().chain();
    const double share = 100.0 * double(rows->size()) / double(l.assets);
    EXPECT_GE(share, c.least) << c.what << " \"" << c.text << "\"";
    EXPECT_LE(share, c.most) << c.what << " \"" << c.text << "\"";
    // The first page through the index's routes is the plain statement's.
    f.limit = 200;
    auto ours = catalog_list_rows(*r, f);
    auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
    ASSERT_TRUE(ours && plain) << c.what;
    EXPECT_EQ(ours->dump(), plain->dump()) << c.what;
  }

  // A team's photos lie in runs of one shoot each in page order.
  const auto& team = bench::nearest_share(l.teams, l.assets, 0.05);
  auto flags = r->query_all(
      "SELECT keywords LIKE ?1 FROM cat_assets ORDER BY capture_at IS NULL, capture_at DESC, id "
      "DESC",
      [](db::Statement& s) { return s.int64(0) != 0; }, "%" + team.text + "%");
  ASSERT_TRUE(flags) << flags.error().chain();
  int64_t runs = 0, matches = 0;
  for (size_t i = 0; i < flags->size(); ++i) {
    matches += (*flags)[i];
    runs += (*flags)[i] && (i == 0 || !(*flags)[i - 1]);
  }
  EXPECT_EQ(matches, team.assets);
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, team.shoots);
  EXPECT_GE(matches / runs, 100);

  // The backup drive holds copies of the two oldest years only.
  ASSERT_EQ(l.backup_years.size(), 2u);
  const std::string on_backup = "SELECT asset_id FROM cat_file_instances WHERE volume_id = " +
                                std::to_string(l.backup_volume);
  EXPECT_GT(count("SELECT count(*) FROM (" + on_backup + ")"), 0);
  // Every backed-up asset is older than every other, and of the two oldest years.
  EXPECT_EQ(count("SELECT count(*) FROM cat_assets WHERE id IN (" + on_backup +
                  ") AND capture_at >= (SELECT min(capture_at) FROM cat_assets WHERE id NOT IN (" +
                  on_backup + "))"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM cat_assets WHERE id IN (" + on_backup +
                  ") AND CAST(strftime('%Y', capture_at, 'unixepoch') AS INTEGER) > " +
                  std::to_string(l.backup_years[1])),
            0);
  // Raw+JPEG pairs are two instances of one asset.
  EXPECT_GT(count("SELECT count(*) FROM cat_file_instances WHERE role = 'jpeg'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cat_file_instances WHERE role = 'jpeg' AND asset_id NOT "
                  "IN (SELECT asset_id FROM cat_file_instances WHERE role = 'raw')"),
            0);
}

}  // namespace
}  // namespace quillmar::catalog
