// The text search index and the catalogue generation are the program's own additions beside the
// schema; when another connection drops them while the program runs, the listing, the folder
// tree, the subfolders and the stats read the tables instead and answer as the plain
// statements do, on the statements the program prepared before the drop as on new ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/catalog/folders.h"
#include "commands/catalog/list.h"
#include "commands/catalog/stats.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;

class DroppedPartsTest : public testing::CatalogFixture {
 protected:
  void fill() {
    vols = {add_volume("CARD", dir().string()), add_volume("Backup", std::nullopt)};
    for (int i = 1; i <= 300; ++i) {
      const int64_t a =
          add_asset(hash_of("d" + std::to_string(i)), 1600000000 + i % 37,
                    i % 3 ? std::nullopt : std::optional<std::string>("[\"Ann\"]"),
                    i % 50 ? std::nullopt : std::optional<std::string>("[\"team, player 7\"]"));
      const std::string folder = "shoot" + std::to_string(i % 4) + "/" + std::to_string(i % 3);
      add_instance(a, vols[i % 2], folder + "/IMG_" + std::to_string(i) + ".JPG", i);
      if (i % 4 == 0) add_derivative(a, "thumb", "/t/" + std::to_string(i), i);
    }
  }

  // Every answer as the program gives it, and the same afresh from the plain statements.
  std::vector<std::string> answers(bool plain) {
    std::vector<std::string> out;
    auto text = [&](Result<Json> r) {
      EXPECT_TRUE(r) << r.error().chain();
      out.push_back(r ? r->dump() : "");
    };
    if (plain) {
      auto r = pool().reader();
      text(catalog_folders(*r, QueryForm::Plain));
      text(catalog_stats(*r));
      for (int64_t v : vols)
        for (const std::string parent : {"", "shoot1", "shoot2"})
          text(catalog_subfolders(*r, v, parent, QueryForm::Plain));
    } else {
      text(call(cmd_catalog_folders, "catalog_folders", Json::object()));
      text(call(cmd_catalog_stats, "catalog_stats", Json::object()));
      for (int64_t v : vols)
        for (const std::string parent : {"", "shoot1", "shoot2"})
          text(call(cmd_catalog_subfolders, "catalog_subfolders",
                    Json{{"volumeId", v}, {"parent", parent}}));
    }
    for (const std::string t : {"img", "IMG_2", "ann", "player 7", "no such text", "g_"})
      for (std::optional<int64_t> volume : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
        CatalogFilter f;
        f.text = t;
        f.volume_id = volume;
        f.limit = 40;
        auto r = pool().reader();
        text(plain ? catalog_list_rows(*r, f, QueryForm::Plain) : catalog_list_rows(*r, f));
      }
    return out;
  }

  std::vector<int64_t> vols;
};

TEST_F(DroppedPartsTest, ReadsTheTablesOnceTheAdditionsAreDroppedBehindThem) {
  fill();
  const auto first = answers(true);
  ASSERT_EQ(answers(false), first);
  ASSERT_EQ(answers(false), first);  // the kept answers and statements, before any drop

  auto other = db::Connection::open(dir() / "harrowick-local.db", db::kWriterFlags);
  ASSERT_TRUE(other);
  // Each drop, with a write after it where the catalogue can still be written (a trigger that
  // names a dropped table fails every write to its table).
  struct Step {
    std::string drop, write;
  };
  const std::vector<Step> steps = {
      {"DELETE FROM extra_cat_generation",
       "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) VALUES (2, "
       "1, 'shoot1/9/IMG_2b.JPG', 'IMG_2b.JPG', 5); DELETE FROM cat_derivatives WHERE asset_id = "
       "4"},
      {"DROP TRIGGER cat_search_tags_update", "UPDATE cat_assets SET people = '[\"Ann\"]'"},
      {"DROP TABLE cat_search_build", ""},
      {"DROP TABLE cat_search_names; DROP TABLE cat_search_tags", ""},
      {"DROP TABLE extra_cat_generation", ""},
  };
  for (const auto& step : steps) {
    auto dropped = other->exec(step.drop);
    ASSERT_TRUE(dropped) << step.drop << ": " << dropped.error().chain();
    if (!step.write.empty()) {
      auto written = other->exec(step.write);
      ASSERT_TRUE(written) << step.write << ": " << written.error().chain();
    }
    const auto now = answers(true);
    EXPECT_EQ(answers(false), now) << step.drop;
    EXPECT_EQ(answers(false), now) << step.drop;
  }
  EXPECT_NE(answers(true), first);
}

}  // namespace
}  // namespace quillmar::catalog
