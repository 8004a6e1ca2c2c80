/*
 * Checks the two queries behind a folder tree: the top-level folders of every volume, and the
 * direct subfolders of one parent. Folders have no rows of their own in these tests; they follow
 * from the relative paths of the file instances added. Counts are of distinct assets, while bytes
 * add up over files.
 */
#include "commands/catalog/folders.h"

#include <gtest/gtest.h>

#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;

class FolderTreeTest : public testing::CatalogFixture {
 protected:
  // A failed call is recorded without ending the test, and the null returned then differs from any
  // expected array.
  Json folders() {
    auto r = call(commands::cmd_catalog_folders, "catalog_folders", Json::object());
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : Json();
  }
  // "name:count:bytes:children" per row, for compact comparisons.
  std::vector<std::string> children(int64_t volume, const std::string& parent) {
    auto r = call(commands::cmd_catalog_subfolders, "catalog_subfolders",
                  Json{{"volumeId", volume}, {"parent", parent}});
    EXPECT_TRUE(r) << r.error().chain();
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& row : *r) {
      EXPECT_EQ(row["volume_id"], volume);
      // A top-level path is the bare name, with no leading slash, so it can be passed back as the
      // next `parent`.
      std::string expected_path = parent.empty() ? row["name"].get<std::string>()
                                                 : parent + "/" + row["name"].get<std::string>();
      EXPECT_EQ(row["path"], expected_path);
      out.push_back(row["name"].get<std::string>() + ":" +
                    std::to_string(row["asset_count"].get<int64_t>()) + ":" +
                    std::to_string(row["bytes"].get<int64_t>()) + ":" +
                    (row["has_children"].get<bool>() ? "deep" : "flat"));
    }
    return out;
  }
};

TEST_F(FolderTreeTest, EmptyCatalogue) {
  EXPECT_EQ(folders().dump(), "[]");
  // A volume that does not exist gives an empty list, not an error.
  EXPECT_EQ(children(1, ""), std::vector<std::string>{});
}

TEST_F(FolderTreeTest, TopLevelAndChildren) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t w = add_volume("OTHER", std::nullopt);
  int64_t a = add_asset(hash_of("a"));
  add_instance(a, v, "a/b/c.jpg", 5);
  // The asset is counted once but both files add bytes, 5 + 7 = 12, hence "a:1:12" below.
  add_instance(a, v, "a/b/c2.jpg", 7);  // same asset twice in one folder
  int64_t b = add_asset(hash_of("b"));
  // A file in the volume's root is reported under the folder "" by the top-level query.
  add_instance(b, v, "x.jpg", 3);
  int64_t c = add_asset(hash_of("c"));
  // "ab" begins with "a" but is its sibling, so it must not show up among the children of "a".
  add_instance(c, v, "ab/z.jpg", 11);
  add_instance(c, v, "B/q.jpg", 13);
  add_instance(c, w, "a/other.jpg", 17);

  // Comparing dumped text makes row order count: by volume, then by folder in byte order, which
  // puts "B" before "a", unlike the subfolder query below.
  EXPECT_EQ(
      folders().dump(),
      Json::parse(R"([{"volume_id":)" + std::to_string(v) +
                  R"(,"folder":"","asset_count":1,"bytes":3},{"volume_id":)" + std::to_string(v) +
                  R"(,"folder":"B","asset_count":1,"bytes":13},{"volume_id":)" + std::to_string(v) +
                  R"(,"folder":"a","asset_count":1,"bytes":12},{"volume_id":)" + std::to_string(v) +
                  R"(,"folder":"ab","asset_count":1,"bytes":11},{"volume_id":)" +
                  std::to_string(w) + R"(,"folder":"a","asset_count":1,"bytes":17}])")
          .dump());

  // Case-insensitive order here (a before B); files directly in the parent make no row.
  EXPECT_EQ(children(v, ""),
            (std::vector<std::string>{"a:1:12:deep", "ab:1:11:flat", "B:1:13:flat"}));
  // "b" holds files but no folder, so it is flat, while its presence is what makes "a" deep.
  EXPECT_EQ(children(v, "a"), (std::vector<std::string>{"b:1:12:flat"}));
  EXPECT_EQ(children(v, "a/b"), std::vector<std::string>{});
  EXPECT_EQ(children(v, "a/"), std::vector<std::string>{});  // trailing "/" matches nothing
  EXPECT_EQ(children(999, ""), std::vector<std::string>{});
}

// In SQL LIKE, "_" and "%" are wildcards and ASCII case is ignored. Each pair of parents would
// then match together, so one holds "in" and the other "out": a row too many shows the mix-up.
TEST_F(FolderTreeTest, ParentIsAnExactPrefixNotAPattern) {
  int64_t v = add_volume("CARD", std::nullopt);
  auto put = [&](const std::string& tag, const std::string& rel) {
    add_instance(add_asset(hash_of(tag)), v, rel, 1);
  };
  put("1", "a_b/in/x.jpg");
  put("2", "axb/out/x.jpg");
  put("3", "50%/in/x.jpg");
  put("4", "50x/out/x.jpg");
  put("5", "Photos/in/x.jpg");
  put("6", "photos/out/x.jpg");
  // The literal is split because "e" is a hex digit and would be read as part of the \x9F escape.
  // The parent has 11 characters in 13 bytes; cutting the child's name by bytes would start two
  // characters late and give "mmer" for "Sommer".
  put("7",
      "Fotos/Gr\xC3\xB6\xC3\x9F"
      "e/Sommer/x.jpg");
  EXPECT_EQ(children(v, "a_b"), (std::vector<std::string>{"in:1:1:flat"}));
  EXPECT_EQ(children(v, "50%"), (std::vector<std::string>{"in:1:1:flat"}));
  EXPECT_EQ(children(v, "Photos"), (std::vector<std::string>{"in:1:1:flat"}));
  EXPECT_EQ(children(v, "photos"), (std::vector<std::string>{"out:1:1:flat"}));
  // The start position counts characters, not bytes.
  EXPECT_EQ(children(v,
                     "Fotos/Gr\xC3\xB6\xC3\x9F"
                     "e"),
            (std::vector<std::string>{"Sommer:1:1:flat"}));
}

TEST_F(FolderTreeTest, BadArgumentsAreRefused) {
  // The top level has to be asked for with an empty `parent`; leaving the key out is an error, not
  // a default.
  auto r = call(commands::cmd_catalog_subfolders, "catalog_subfolders", Json{{"volumeId", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "invalid args `parent` for command `catalog_subfolders`: command catalog_subfolders "
            "missing required key parent");
}

}  // namespace
}  // namespace quillmar::catalog
