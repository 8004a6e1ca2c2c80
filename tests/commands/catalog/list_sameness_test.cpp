// The fast catalogue reads (extra indexes, page ids first, IN lists, index ranges) must answer
// exactly what the plain statements answer on the schema as migrated.

#include <gtest/gtest.h>

#include <random>

#include "commands/catalog/folders.h"
#include "commands/catalog/list.h"
#include "commands/catalog/shaped_catalogue.h"
#include "db/read_indexes.h"
#include "support/catalog_fixture.h"
#include "sync/asset_queries.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

// The tests that compare whole answers keep one order: fill, drop the read indexes, take the plain
// answers, create the indexes again, then ask for the fast answers. Both readings must see the
// same rows, so only the index changes may come between them.
class ListSamenessTest : public testing::CatalogFixture {
 protected:
  // Assets in folders whose names hold "_" and "%", on three volumes (one offline), with
  // capture times that tie or are missing, names that differ only in case, people and
  // keywords, several instances of one role, and derivatives for some.
  void fill() {
    // The fixed seed gives the same number stream in each run, so a mismatch can be met again.
    std::mt19937 rng(11);
    // These must be the first volumes added: the tests write their ids as plain 1, 2 and 3, and
    // the label maps for the manifest follow the same order.
    std::vector<int64_t> vols = {add_volume("CARD", dir().string()), add_volume("CARD", "/gone"),
                                 add_volume("Backup", std::nullopt)};
    // Each awkward name has a near twin: 2019/axb beside 2019/a_b, 100x/y beside 100%/x, and
    // 2019-05 beside 2019. A folder match that took "_" or "%" as a wildcard, or left out the
    // slash after the prefix, would pull in the twin.
    const std::vector<std::string> folders = {"",          "2019",      "2019/a_b", "2019/axb",
                                              "2019-05",   "100%/x",    "100x/y",   "Photos",
                                              "photos2/z", "2019/a_b/c"};
    const std::vector<std::string> roles = {"raw", "original", "jpeg"};
    for (int i = 1; i <= 400; ++i) {
      std::optional<int64_t> capture;
      // Every ninth asset stays undated. The other 356 share at most 40 times, so ties are certain
      // and the order among them has to match as well.
      if (i % 9 != 0) capture = 1600000000 + static_cast<int64_t>(rng() % 40) * 1000;
      std::optional<std::string> people, keywords;
      if (i % 4 == 0) people = "[\"Player " + std::to_string(i % 30) + "\"]";
      if (i % 6 == 0) keywords = "[\"Team_" + std::to_string(i % 5) + "\"]";
      int64_t a = add_asset(testing::hash_of("s" + std::to_string(i)), capture, people, keywords);
      int copies = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < copies; ++c) {
        const auto& folder = folders[rng() % folders.size()];
        // The copy number keeps an asset's paths apart even when one volume and folder are drawn
        // twice. Asset 7, copy 0 becomes IMG_7_0.CR2 and asset 8, copy 2 becomes img_8_2.JPG.
        std::string name = (i % 2 ? "IMG_" : "img_") + std::to_string(i) + "_" + std::to_string(c) +
                           (c == 2 ? ".JPG" : ".CR2");
        add_instance(a, vols[rng() % vols.size()], folder.empty() ? name : folder + "/" + name,
                     1000 + i, roles[rng() % roles.size()]);
      }
      // The different divisors mix the gaps: asset 15 gets neither derivative, while asset 77 gets
      // both, its preview lacking the two optional values at the end.
      if (i % 3 != 0) add_derivative(a, "thumb", "/d/" + std::to_string(i) + "-t.jpg");
      if (i % 5 != 0)
        add_derivative(a, "preview", "/d/" + std::to_string(i) + "-p.jpg", 10,
                       i % 7 ? std::optional<int64_t>(1024 * (1 + i % 2)) : std::nullopt,
                       i % 11 ? std::optional<int64_t>(70 + i % 3) : std::nullopt);
    }
    // ANALYZE stores statistics that SQLite's planner uses to pick a plan. They may change how a
    // statement runs but not which rows it has to return.
    exec("ANALYZE");
  }
  void drop_read_indexes() {
    // Without IF EXISTS, SQLite refuses to drop an index that is not there, so this needs every
    // listed index present and cannot run twice without create_read_indexes between.
    for (const auto& index : db::kReadIndexes) exec("DROP INDEX " + std::string(index.name));
  }
  void create_read_indexes() {
    auto w = pool().writer();
    // A failed assertion here returns from this helper only. The calling test would carry on,
    // already marked as failed.
    ASSERT_TRUE(db::create_read_indexes(*w));
  }

  // Crosses 9 texts, 7 folder choices, 2 volume choices and 6 pages into 756 filters. The order is
  // fixed, because the plain answers are later matched to their filters by position alone.
  std::vector<commands::CatalogFilter> filters() {
    std::vector<CatalogFilter> out;
    const std::vector<std::optional<std::string>> texts = {
        std::nullopt, "img_1", "IMG", "player 1", "team_", "%", "_", "  ", "nothing"};
    // "photos" is not a folder in the data, but it differs from "Photos" only in case and is a
    // bare prefix of "photos2/z", so it should draw in neither.
    const std::vector<std::optional<std::string>> folder_args = {
        std::nullopt, "", "2019", "2019/a_b", "100%", "Photos", "photos"};
    for (const auto& text : texts)
      for (const auto& folder : folder_args)
        for (std::optional<int64_t> volume : {std::optional<int64_t>(), std::optional<int64_t>(1)})
          for (auto [limit, offset] : std::vector<std::pair<int64_t, int64_t>>{
                   {50, 0}, {50, 50}, {7, 333}, {0, -5}, {-1, 10}, {1000, 0}}) {
            CatalogFilter f;
            f.text = text;
            f.volume_id = volume;
            // A folder counts only together with its volume, so the two are set as a pair. The
            // empty string is a real choice here, the files at a volume's root, and differs from
            // no folder at all.
            if (folder) {
              f.folder_volume_id = 1;
              f.folder = folder;
            }
            f.limit = limit;
            f.offset = offset;
            out.push_back(f);
          }
    return out;
  }
};

TEST_F(ListSamenessTest, PagesFoldersAndSubfoldersAnswerAsThePlainStatements) {
  fill();
  const auto all = filters();
  const std::vector<std::string> parents = {"",     "2019",   "2019/a_b", "100%",
                                            "100x", "Photos", "photos2",  "nope"};
  std::vector<std::string> plain_pages, plain_subfolders;
  std::string plain_folders;
  // The plain answers are taken while the extra indexes are gone, so those statements run on the
  // schema without them. The inner block ends this reader's life before the writer builds the
  // indexes again.
  drop_read_indexes();
  {
    auto r = pool().reader();
    for (const auto& f : all)
      plain_pages.push_back(commands::catalog_list_rows(*r, f, QueryForm::Plain)->dump());
    for (int64_t vol : {1, 2, 3})
      for (const auto& p : parents)
        plain_subfolders.push_back(
            commands::catalog_subfolders(*r, vol, p, QueryForm::Plain)->dump());
    plain_folders = commands::catalog_folders(*r, QueryForm::Plain)->dump();
  }
  create_read_indexes();
  auto r = pool().reader();
  size_t non_empty = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    auto fast = commands::catalog_list_rows(*r, all[i]);
    ASSERT_TRUE(fast) << fast.error().chain();
    ASSERT_EQ(fast->dump(), plain_pages[i])
        << "text=" << all[i].text.value_or("-") << " folder=" << all[i].folder.value_or("-")
        << " volume=" << all[i].volume_id.value_or(0) << " limit=" << all[i].limit
        << " offset=" << all[i].offset;
    // Counts answers of two rows or more. The pages with limit 0 and -1 give one row at most, so
    // they never add to this count.
    if (fast->size() > 1) ++non_empty;
  }
  // Two empty answers would also be equal. More than 189 of the 756 filters must give several
  // rows, or the comparison proves little.
  EXPECT_GT(non_empty, all.size() / 4) << "the filters must find rows to compare";
  // k steps through the 24 stored answers, so these loops must nest just as the plain ones did:
  // volume outside, parent inside.
  size_t k = 0;
  for (int64_t vol : {1, 2, 3})
    for (const auto& p : parents)
      EXPECT_EQ(commands::catalog_subfolders(*r, vol, p)->dump(), plain_subfolders[k++])
          << "volume " << vol << " parent " << p;
  EXPECT_EQ(commands::catalog_folders(*r)->dump(), plain_folders);
}

// Every route on the shapes that make one route cheap and another dear, alone and together
// with the volume and folder filters, against the plain statement.
class ListShapesTest : public testing::ShapedCatalogue {};

// Runs 9 texts, 7 places and 4 pages, which is 252 filters, each on 6 routes. A route is forced
// even where it would be a poor choice, because routes may differ in cost but not in rows.
TEST_F(ListShapesTest, EveryRouteAnswersAsThePlainStatementOnEveryShape) {
  constexpr int kAssets = 3000;
  fill_shapes(kAssets);
  const std::vector<std::optional<std::string>> texts = {
      std::nullopt, "team, player 7", "relay", "IMG_00", "zebra", "dsc", "7", "pl", "zq"};
  // Each place holds a volume filter, then a folder's volume, then the folder. The last two places
  // set both filters, on the same volume.
  const std::vector<Place> places = {{},
                                     {kBigVolume, {}, {}},
                                     {kOldVolume, {}, {}},
                                     {{}, kBigVolume, "2019"},
                                     {{}, kOtherVolume, ""},
                                     {kBigVolume, kBigVolume, "far"},
                                     {kOldVolume, kOldVolume, "old"}};
  // The last page starts at offset 2940 and asks for 100, so a list of 3000 rows runs out after 60
  // and the short final page is tested too.
  const std::vector<std::pair<int64_t, int64_t>> pages = {
      {200, 0}, {50, 100}, {1, 0}, {100, kAssets - 60}};
  const TextRoute routes[] = {TextRoute::Chosen,    TextRoute::Candidates, TextRoute::PageWalk,
                              TextRoute::FirstWalk, TextRoute::Places,     TextRoute::Tables};
  auto r = pool().reader();
  size_t with_rows = 0;
  for (const auto& text : texts)
    for (const auto& place : places)
      for (auto [limit, offset] : pages) {
        const CatalogFilter f = filter_of(text, place, limit, offset);
        // This test does not drop the read indexes itself, so the two forms differ here in their
        // statements, not in the schema it sets up for them.
        auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
        ASSERT_TRUE(plain) << plain.error().chain();
        if (!plain->empty()) ++with_rows;
        for (auto route : routes) {
          auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
          ASSERT_TRUE(ours) << ours.error().chain();
          EXPECT_EQ(ours->dump(), plain->dump())
              << "text " << text.value_or("-") << " volume " << place.volume.value_or(0)
              << " folder " << place.folder.value_or("-") << " limit " << limit << " offset "
              << offset << " route " << static_cast<int>(route);
        }
      }
  // More than 63 of the 252 plain answers must hold rows, since empty answers would agree on any
  // route.
  EXPECT_GT(with_rows, texts.size() * places.size()) << "the filters must find rows to compare";
}

// Capture times stored as text or real numbers (a file written by other means) sort as SQLite
// sorts them, on every route: a set's own sort gives way to SQLite's.
TEST_F(ListShapesTest, CaptureTimesOfOtherTypesSortAsSqliteSortsThem) {
  fill_shapes(3000);
  // The first matching branch wins, so id 77 takes the text branch although 11 divides it too. A
  // null capture time stays null in every branch. SQLite sorts nulls first, then numbers, then
  // text, then blobs, which a purely numeric sort would not reproduce.
  exec(
      "UPDATE cat_assets SET capture_at = CASE WHEN id % 7 = 0 THEN CAST(capture_at AS TEXT) WHEN "
      "id % 11 = 0 THEN capture_at + 0.5 WHEN id % 13 = 0 THEN CAST(capture_at AS BLOB) ELSE "
      "capture_at END");
  const TextRoute routes[] = {TextRoute::Chosen,    TextRoute::Candidates, TextRoute::PageWalk,
                              TextRoute::FirstWalk, TextRoute::Places,     TextRoute::Tables};
  struct Filter {
    std::optional<std::string> text;
    std::optional<int64_t> volume;
  };
  const Filter filters[] = {{"relay", {}}, {"IMG_00", {}},   {{}, kOldVolume}, {"img", kOldVolume},
                            {"pl", {}},    {{}, kBigVolume}, {{}, {}}};
  auto r = pool().reader();
  for (const auto& c : filters)
    for (auto [limit, offset] : {std::pair<int64_t, int64_t>{200, 0}, {20, 10}}) {
      CatalogFilter f;
      f.text = c.text;
      f.volume_id = c.volume;
      f.limit = limit;
      f.offset = offset;
      auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
      ASSERT_TRUE(plain) << plain.error().chain();
      // Each filter must still find rows at offset 10, so no route can pass by agreeing on an
      // empty page.
      EXPECT_FALSE(plain->empty()) << c.text.value_or("-") << " " << c.volume.value_or(0);
      for (auto route : routes) {
        auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
        ASSERT_TRUE(ours) << ours.error().chain();
        EXPECT_EQ(ours->dump(), plain->dump())
            << "text " << c.text.value_or("-") << " volume " << c.volume.value_or(0) << " offset "
            << offset << " route " << static_cast<int>(route);
      }
    }
}

TEST_F(ListSamenessTest, ManifestPagesAnswerAsThePlainStatement) {
  // The update in this test leaves nine change times for 400 assets: id 1 gets 1 + 7 % 9 = 8, the
  // eighth of January, and id 9 gets the first. Runs of about 44 equal times are longer than a
  // page of 7 or 13, so page ends fall inside them.
  fill();
  // Change times that tie in runs, so the id breaks ties across page ends.
  exec("UPDATE cat_assets SET updated_at = printf('2024-01-%02d 10:00:00', 1 + (id * 7) % 9)");
  const sync::VolumeLabels labels = {{1, "CARD"}, {2, "CARD"}, {3, "Backup"}};
  struct Cursor {
    std::string ts;
    int64_t id;
    int64_t limit;
  };
  // Covers a limit above the number of assets, a page of one, starts at and within a run of equal
  // times, the last time in use, and a time that sorts after all of them as text.
  std::vector<Cursor> cursors = {{"", 0, 500},
                                 {"", 0, 1},
                                 {"2024-01-04 10:00:00", 0, 37},
                                 {"2024-01-04 10:00:00", 200, 13},
                                 {"2024-01-09 10:00:00", 0, 50},
                                 {"2099", 0, 10}};
  // Every page of whole walks at a few page sizes.
  auto walk = [&](int64_t limit, sync::VolumeLabels l, catalog::QueryForm form) {
    auto r = pool().reader();
    std::vector<std::string> pages;
    std::string ts;
    int64_t id = 0;
    // The guard ends the walk if a faulty cursor never moves on. At 400 assets and 7 to a page, a
    // full walk takes 58 turns, far below it.
    for (int guard = 0; guard < 1000; ++guard) {
      auto page = sync::fetch_manifest_page(*r, ts, id, limit, l, form);
      // The lambda returns a value, so a fatal ASSERT, which returns nothing, would not compile
      // here. The check is followed by a break instead, before the failed page is read.
      EXPECT_TRUE(page) << page.error().chain();
      if (!page) break;
      pages.push_back(sync::to_json(*page).dump());
      EXPECT_EQ(sync::manifest_page_text(*page), pages.back());
      if (!page->has_more) break;
      // Both cursor parts are optional and are read only when has_more is set, so a page that
      // promises more must carry both. The time alone would not do, since a run of equal times can
      // cross the page end.
      ts = *page->next_ts;
      id = *page->next_id;
    }
    return pages;
  };
  auto single = [&](catalog::QueryForm form) {
    auto r = pool().reader();
    std::vector<std::string> out;
    for (const auto& c : cursors)
      out.push_back(
          sync::to_json(*sync::fetch_manifest_page(*r, c.ts, c.id, c.limit, labels, form)).dump());
    return out;
  };

  drop_read_indexes();
  const auto plain_single = single(QueryForm::Plain);
  const auto plain_walk_7 = walk(7, labels, QueryForm::Plain);
  const auto plain_walk_64 = walk(64, labels, QueryForm::Plain);
  create_read_indexes();
  EXPECT_EQ(single(QueryForm::Indexed), plain_single);
  EXPECT_EQ(walk(7, labels, QueryForm::Indexed), plain_walk_7);
  EXPECT_EQ(walk(64, labels, QueryForm::Indexed), plain_walk_64);
  EXPECT_GT(plain_walk_7.size(), 50u) << "the walk must span many pages";
}

// The answer text written field by field is the compact dump of the JSON tree, for every kind
// of text a catalogue may hold.
TEST(ManifestPageText, WritesWhatTheJsonDumpWrites) {
  // The fourth text is built with an explicit length of 14, because its inner NUL would otherwise
  // end it after three characters. The last three texts are not valid UTF-8.
  const std::string texts[] = {"",
                               "IMG_0001.CR2",
                               "quote\" back\\slash /",
                               std::string("nul\0ctl\x01\x1f del\x7f", 14),
                               "tab\tnl\nret\rbs\bff\f",
                               "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7",
                               "bad\xFF byte",
                               "cut \xE2\x82",
                               "over\xC0\xAFlong"};
  sync::ManifestPage page;
  int64_t id = 1;
  for (const auto& t : texts) {
    sync::ManifestAsset a;
    // id has already moved on when the later fields use it. The first asset has id 1 but is filled
    // with id at 2, so it gets a preview and capture time -10; the second is filled at 3 and gets
    // no preview and no capture time.
    a.id = id++;
    a.content_hash = t;
    a.filename = t;
    a.folder = t;
    a.people = {t, "Ann"};
    a.keywords = {t};
    a.volumes = {};
    a.has_preview = id % 2 == 0;
    if (a.has_preview) a.preview_gen = t;
    a.capture_at = id % 3 ? std::optional<int64_t>(-5 * id) : std::nullopt;
    a.rating = id;
    a.updated_at = t;
    page.assets.push_back(a);
  }
  // The default error handler throws on invalid UTF-8, so the bad texts need the replacing one.
  // The text writer must make the same replacements.
  const auto dump = [](const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  EXPECT_EQ(sync::manifest_page_text(page), dump(sync::to_json(page)));
  // The first check leaves the cursor unset; this one sets it, with a time text that holds a NUL
  // and control characters, so the cursor text must be escaped too.
  page.next_ts = texts[3];
  page.next_id = 9;
  page.has_more = true;
  EXPECT_EQ(sync::manifest_page_text(page), dump(sync::to_json(page)));
  EXPECT_EQ(sync::manifest_page_text({}), dump(sync::to_json(sync::ManifestPage{})));
}

// A value of the wrong storage type in any column a page reads fails the page in both forms,
// with the same text.
TEST_F(ListSamenessTest, ManifestPagesFailAsThePlainStatementOnABadValue) {
  fill();
  const sync::VolumeLabels labels = {{1, "CARD"}};
  struct Case {
    std::string damage, undo, error;
  };
  // Each error names the column by its zero-based position and result name, such as preview_dim at
  // 12 for gen_dim, so both forms must report the same place. Assets 2 and 3 do have previews,
  // since only multiples of 5 lack one.
  const Case cases[] = {
      {"UPDATE cat_file_instances SET filename = x'07' WHERE asset_id = 4",
       "UPDATE cat_file_instances SET filename = 'x' WHERE asset_id = 4",
       "Invalid column type Blob at index: 9, name: filename"},
      {"UPDATE cat_file_instances SET rel_path = CAST(id AS BLOB) WHERE asset_id = 8",
       "UPDATE cat_file_instances SET rel_path = 'x/' || id WHERE asset_id = 8",
       "Invalid column type Blob at index: 10, name: rel_path"},
      {"UPDATE cat_file_instances SET volume_id = 'one' WHERE asset_id = 12",
       "UPDATE cat_file_instances SET volume_id = 1 WHERE asset_id = 12",
       "Invalid column type Text at index: 0, name: volume_id"},
      {"UPDATE cat_derivatives SET gen_dim = 'big' WHERE asset_id = 2 AND kind = 'preview'",
       "UPDATE cat_derivatives SET gen_dim = 1024 WHERE asset_id = 2 AND kind = 'preview'",
       "Invalid column type Text at index: 12, name: preview_dim"},
      {"UPDATE cat_derivatives SET gen_quality = 0.5 WHERE asset_id = 3 AND kind = 'preview'",
       "UPDATE cat_derivatives SET gen_quality = 70 WHERE asset_id = 3 AND kind = 'preview'",
       "Invalid column type Real at index: 13, name: preview_quality"},
  };
  for (const auto& c : cases) {
    // A volume_id of 'one' names no volume, and an enforced foreign key would refuse the damage
    // before any page could read it.
    exec("PRAGMA foreign_keys = OFF");
    exec(c.damage);
    for (auto form : {QueryForm::Plain, QueryForm::Indexed}) {
      auto r = pool().reader();
      auto page = sync::fetch_manifest_page(*r, "", 0, 500, labels, form);
      ASSERT_FALSE(page) << c.damage;
      EXPECT_EQ(page.error().outermost(), c.error) << c.damage;
    }
    // The undo restores a readable type, not the old value. Without it the next case could fail on
    // this damage instead of its own, which the last check in the loop rules out.
    exec(c.undo);
    auto r = pool().reader();
    EXPECT_TRUE(sync::fetch_manifest_page(*r, "", 0, 500, labels)) << c.undo;
  }
}

}  // namespace
}  // namespace quillmar::catalog
