// The text search through the trigram index (and its page walk) must answer exactly what the
// plain statement answers: LIKE's ASCII-only case rule against the index's wider folding, "%"
// and "_" as wildcards in the text and in the names, every instance's name, people and keywords,
// the page order and offsets, while the index is kept current by every writer and while it is
// still being built.

#include <gtest/gtest.h>

#include <random>

#include "catalog/model.h"
#include "commands/catalog/list.h"
#include "commands/catalog/removals.h"
#include "db/text_search_index.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

// Names, people and keywords with accents in both cases, sharp s, dotted capital I, the Kelvin
// sign (which folds to ASCII "k"), quotes, "%" and "_".
const std::vector<std::string> kNames = {"IMG_0001.CR2",
                                         "img_0002.jpg",
                                         "\xC3\x89lan_01.CR2",
                                         "\xC3\xA9lan_02.JPG",
                                         "STRASSE.NEF",
                                         "stra\xC3\x9F"
                                         "e.nef",
                                         "\xC4\xB0stanbul.jpg",
                                         "istanbul.JPG",
                                         "100%_done.jpg",
                                         "100x_done.jpg",
                                         "a_b%c.png",
                                         "axb%c.png",
                                         "\xE2\x84\xAA"
                                         "elvin.tif",
                                         "kelvin.TIF",
                                         "O\"Neil.jpg",
                                         "caf\xC3\xA9.heic",
                                         "CAF\xC3\x89.HEIC",
                                         "___.jpg",
                                         "%%%.jpg",
                                         "DSC1234.ARW"};
const std::vector<std::optional<std::string>> kPeople = {std::nullopt,
                                                         R"(["Ren\u00e9e Dupont"])",
                                                         "[\"Ren\xC3\xA9"
                                                         "e Dupont\",\"Coach Ma\xC3\x9F\"]",
                                                         "[\"REN\xC3\x89"
                                                         "E DUPONT\"]",
                                                         R"(["Player 7","Coach 3"])",
                                                         R"(["Player 17"])",
                                                         "[\"\xC4\xB0lker\"]",
                                                         R"(["O'Brien_Jr"])"};
const std::vector<std::optional<std::string>> kKeywords = {std::nullopt, R"(["Team_A"])",
                                                           R"(["100% effort"])",
                                                           "[\"d\xC3\xA9"
                                                           "but\"]",
                                                           R"(["finals","Finals 2024"])"};

const std::vector<std::string> kTexts = {
    // one and two characters
    "7", "\xC3\xA9", "_", "%", "ss", "\xC3\x89L", "_%",
    // three and more
    "img", "IMG_0", "i_g", "cr2", ".jpg", "\xC3\xA9lan", "\xC3\x89LAN", "elan", "lan_0",
    "stra\xC3\x9F"
    "e",
    "STRASSE", "strasse", "\xC4\xB0st", "ist", "istanbul", "kelvin",
    "\xE2\x84\xAA"
    "el",
    "o\"ne", "O'Brien", "100%", "100%_d", "a_b%c", "%%%", "___", "a__%_c", "%img%", "cr2%img",
    "ren\xC3\xA9"
    "e",
    "REN\xC3\x89"
    "E",
    "coach ma\xC3\x9F", "player 7", "player 1", "team_", "effort",
    "d\xC3\xA9"
    "but",
    "FINALS 20", "caf\xC3\xA9", "CAF\xC3\x89", "nothing here", "  player 7  ",
    // texts the index cannot serve the same way, which read the tables
    "bad \xFF byte", std::string("nul\0img", 7)};

const std::vector<std::pair<int64_t, int64_t>> kPages = {{50, 0}, {7, 3}, {1, 0}, {50, 1000}};

class TextSearchTest : public testing::CatalogFixture {
 protected:
  void fill(int assets, uint32_t seed) {
    std::mt19937 rng(seed);
    if (volumes_.empty())
      volumes_ = {add_volume("CARD", dir().string()), add_volume("Backup", std::nullopt)};
    for (int i = 0; i < assets; ++i) {
      ++made_;
      std::optional<int64_t> capture;
      if (made_ % 7 != 0) capture = 1600000000 + static_cast<int64_t>(rng() % 50) * 100;
      int64_t a = add_asset(testing::hash_of("t" + std::to_string(made_)), capture,
                            kPeople[rng() % kPeople.size()], kKeywords[rng() % kKeywords.size()]);
      // Some assets have no instance, most one or two, a few three.
      const int copies = static_cast<int>(rng() % 4);
      for (int c = 0; c < copies; ++c)
        add_instance(a, volumes_[rng() % volumes_.size()],
                     "f" + std::to_string(rng() % 5) + "/" + std::to_string(made_) + "-" +
                         std::to_string(c) + "/" + kNames[rng() % kNames.size()],
                     100, c == 0 ? "original" : "jpeg");
    }
  }

  static CatalogFilter filter(const std::string& text, std::pair<int64_t, int64_t> page,
                              bool on_volume) {
    CatalogFilter f;
    f.text = text;
    f.limit = page.first;
    f.offset = page.second;
    if (on_volume) f.volume_id = 1;
    return f;
  }

  // Every text, page and route against the plain statement; answers how many answers held
  // rows, so a caller can tell that the comparison was not of empty pages.
  size_t expect_all_routes_alike(const std::string& when) {
    auto r = pool().reader();
    size_t with_rows = 0;
    for (const auto& text : kTexts)
      for (const auto& page : kPages)
        for (bool on_volume : {false, true}) {
          const auto f = filter(text, page, on_volume);
          auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
          EXPECT_TRUE(plain) << plain.error().chain();
          if (!plain) continue;
          if (!plain->empty()) ++with_rows;
          for (auto route : {TextRoute::Chosen, TextRoute::Candidates, TextRoute::PageWalk,
                             TextRoute::FirstWalk, TextRoute::Places, TextRoute::Tables}) {
            auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
            EXPECT_TRUE(ours) << ours.error().chain();
            if (!ours) continue;
            EXPECT_EQ(ours->dump(), plain->dump())
                << when << ": text \"" << text << "\" limit " << page.first << " offset "
                << page.second << " volume " << on_volume << " route " << static_cast<int>(route);
          }
        }
    return with_rows;
  }

  bool index_complete() {
    auto r = pool().reader();
    auto done = db::text_search_index_complete(*r);
    EXPECT_TRUE(done) << done.error().chain();
    return done && *done;
  }

  std::vector<int64_t> volumes_;
  int made_ = 0;
};

TEST_F(TextSearchTest, AnswersAsThePlainStatementThroughEveryWrite) {
  fill(300, 5);
  ASSERT_TRUE(index_complete()) << "a catalogue made after open is indexed by the triggers";
  EXPECT_GT(expect_all_routes_alike("filled"), kTexts.size() * 2);

  // Names changed in place, people and keywords rewritten (to NULL too), new assets.
  exec("UPDATE cat_file_instances SET filename = 'renamed_' || filename WHERE id % 5 = 0");
  exec("UPDATE cat_file_instances SET filename = upper(filename) WHERE id % 7 = 0");
  exec("UPDATE cat_assets SET people = keywords, keywords = people WHERE id % 4 = 0");
  exec("UPDATE cat_assets SET people = NULL WHERE id % 9 = 0");
  exec("UPDATE cat_assets SET rating = 3, updated_at = CURRENT_TIMESTAMP WHERE id % 2 = 0");
  fill(60, 6);
  // An instance moved to another asset by the ingest's upsert (a merge), and the removals.
  {
    auto w = pool().writer();
    auto moved = w->query_all(
        "SELECT asset_id, volume_id, rel_path, filename, role FROM cat_file_instances WHERE id % "
        "11 = 0",
        [](db::Statement& s) {
          return std::make_tuple(s.int64(0), s.int64(1), s.text(2), s.text(3), s.text(4));
        });
    ASSERT_TRUE(moved);
    for (const auto& [asset, volume, rel_path, name, role] : *moved)
      ASSERT_TRUE(upsert_file_instance(*w, asset % 40 + 1, volume, rel_path, name, 5, role));
  }
  ASSERT_TRUE(remove_folder(pool(), volumes_[0], "f1"));
  ASSERT_TRUE(remove_assets(pool(), {3, 4, 5, 30, 31, 200}));
  exec("DELETE FROM cat_file_instances WHERE id % 13 = 0");
  EXPECT_GT(expect_all_routes_alike("after the writes"), kTexts.size() * 2);

  ASSERT_TRUE(forget_volume(pool(), volumes_[1]));
  expect_all_routes_alike("after a volume is forgotten");
}

// A catalogue from before the index: searches read the tables until the build, done in
// batches with writes between them, is complete, and answer alike all along.
TEST_F(TextSearchTest, AnswersAlikeWhileTheIndexIsBuiltAndAfter) {
  fill(250, 8);
  {
    auto w = pool().writer();
    ASSERT_TRUE(db::drop_text_search_index(*w));
  }
  fill(50, 9);  // rows written with no index at all
  {
    auto w = pool().writer();
    auto complete = db::create_text_search_index(*w);
    ASSERT_TRUE(complete) << complete.error().chain();
    EXPECT_FALSE(*complete);
  }
  int batches = 0;
  for (bool complete = false; !complete; ++batches) {
    ASSERT_FALSE(index_complete()) << "a partial index is never used";
    expect_all_routes_alike("building, batch " + std::to_string(batches));
    // Writes on both sides of the build's progress.
    fill(3, 20 + batches);
    exec("UPDATE cat_file_instances SET filename = 'x' || filename WHERE id % 17 = " +
         std::to_string(batches % 17));
    exec("UPDATE cat_assets SET people = '[\"Player 7\"]' WHERE id % 19 = " +
         std::to_string(batches % 19));
    exec("DELETE FROM cat_file_instances WHERE id % 23 = " + std::to_string(batches % 23));
    auto w = pool().writer();
    auto done = db::build_text_search_batch(*w, 40);
    ASSERT_TRUE(done) << done.error().chain();
    complete = *done;
  }
  EXPECT_GT(batches, 5);
  ASSERT_TRUE(index_complete());
  EXPECT_GT(expect_all_routes_alike("built"), kTexts.size() * 2);
}

}  // namespace
}  // namespace quillmar::catalog
