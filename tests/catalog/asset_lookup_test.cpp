// The indexed lookup of written files' assets against the plain statement it replaces, on a
// catalogue of awkward volumes and names.

#include "catalog/asset_lookup.h"

#include <gtest/gtest.h>

#include "support/catalog_fixture.h"

namespace quillmar::catalog {
namespace {

class AssetLookupTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    const int64_t internal = add_volume("Internal Disk", "/");
    const int64_t card = add_volume("CARD", "/media/ann/CARD");
    const int64_t card2 = add_volume("CARD 2", "/media/ann/CARD 2");
    const int64_t offline = add_volume("GONE", std::nullopt);
    // A drive catalogued at a mount point it no longer has: its files are found at the
    // stored path only.
    const int64_t moved = add_volume("OLD", "/media/ann/OLD");
    const int64_t slash = add_volume("backup", "/mnt/backup/");
    // Another card that mounted at the same point.
    const int64_t same_point = add_volume("CARD", "/media/ann/CARD");
    const int64_t empty = add_volume("blank", "");
    const int64_t accented = add_volume("\xC3\x89t\xC3\xA9", "/media/ann/\xC3\x89t\xC3\xA9");
    const std::vector<std::string> folders = {
        "2024",   "a%b",    "a_b", "\xC3\x89t\xC3\xA9", "E\xCC\x81t\xC3\xA9",  // NFC and NFD
        "Photos", "photos", "x y", "2024/05/31"};
    const std::vector<std::string> files = {"IMG_0001.JPG",          "IMG%1.jpg", "img_0001.jpg",
                                            "\xC3\x89T\xC3\x89.jpg", "a.jpg",     "100%_done.CR2"};
    const std::vector<int64_t> volumes = {internal, card,  card2, offline,
                                          moved,    slash, empty, accented};
    int n = 0;
    for (int64_t v : volumes)
      for (size_t f = 0; f < folders.size(); ++f)
        for (size_t g = 0; g < files.size(); ++g) {
          if ((f + g + size_t(v)) % 3 == 0) continue;  // not every name on every volume
          const int64_t asset = add_asset(testing::hash_of("a" + std::to_string(++n)));
          add_instance(asset, v, folders[f] + "/" + files[g]);
          // Some assets have a second file beside the first.
          if (g == 0) add_instance(asset, v, folders[f] + "/IMG_0001.xmp");
        }
    for (int64_t v : volumes)
      add_instance(add_asset(testing::hash_of("t" + std::to_string(v))), v, "top.jpg");
    add_instance(add_asset(testing::hash_of("abs")), internal, "/abs.jpg");
    add_instance(add_asset(testing::hash_of("sp")), same_point, "a.jpg");
    add_instance(add_asset(testing::hash_of("sp2")), same_point, "2024/a.jpg");
    // Paths two volumes hold: the internal disk's own row for a file under a mount point, once
    // older and once newer than the card's.
    add_instance(add_asset(testing::hash_of("n1")), internal, "media/ann/CARD/nested1.jpg");
    add_instance(add_asset(testing::hash_of("n2")), card, "nested1.jpg");
    add_instance(add_asset(testing::hash_of("n3")), card, "nested2.jpg");
    add_instance(add_asset(testing::hash_of("n4")), internal, "media/ann/CARD/nested2.jpg");
  }

  std::vector<int64_t> lookup(const std::vector<std::string>& paths, QueryForm form) {
    auto w = pool().writer();
    auto r = assets_at_paths(*w, paths, form);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : std::vector<int64_t>{-1};
  }

  // Every instance's path as the catalogue composes it, and near misses of each.
  std::vector<std::string> probe_paths() {
    std::vector<std::string> composed;
    {
      auto w = pool().writer();
      composed = *w->query_all(
          "SELECT CASE WHEN v.mount_path = '/' THEN '/' || i.rel_path ELSE v.mount_path || '/' || "
          "i.rel_path END FROM cat_file_instances i JOIN cat_volumes v ON v.id = i.volume_id "
          "WHERE v.mount_path IS NOT NULL ORDER BY i.id",
          [](db::Statement& st) { return st.text(0); });
    }
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
      return s;
    };
    std::vector<std::string> out = {"",
                                    "/",
                                    "a.jpg",
                                    "top.jpg",
                                    "/top.jpg",
                                    "//top.jpg",
                                    "/media/ann/CARD",
                                    "/media/ann/CARD/",
                                    "/media/ann/CARD%/a.jpg",
                                    "/media/ann/CARD_2/a.jpg",
                                    "/media/ann/CARD 2/",
                                    "/media/ann/NEW/2024/a.jpg",
                                    "/mnt/backup/top.jpg",
                                    "/nowhere/x.jpg"};
    for (const auto& p : composed) {
      out.push_back(p);
      out.push_back(replaced(p, "_", "x"));
      out.push_back(replaced(p, "%", "x"));
      out.push_back(replaced(p, "/", "//"));
      out.push_back(p + "/");
      out.push_back(replaced(p, "\xC3\x89", "E\xCC\x81"));
      out.push_back(replaced(p, "/media/ann/OLD/", "/media/ann/NEW/"));
      std::string flipped = p;
      for (auto& c : flipped)
        c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c))
                                                        : char(std::toupper(c));
      out.push_back(flipped);
    }
    return out;
  }
};

TEST_F(AssetLookupTest, AnswersAsThePlainStatementPathByPath) {
  const auto paths = probe_paths();
  size_t found = 0;
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    auto indexed = lookup({p}, QueryForm::Indexed);
    EXPECT_EQ(indexed, lookup({p}, QueryForm::Plain));
    found += indexed.size();
  }
  // Not a comparison of two empty answers: most composed paths belong to an asset.
  EXPECT_GT(found, paths.size() / 10);
  // The whole list at once: each asset once, in the order of the paths.
  EXPECT_EQ(lookup(paths, QueryForm::Indexed), lookup(paths, QueryForm::Plain));
  EXPECT_TRUE(lookup({}, QueryForm::Indexed).empty());
}

TEST_F(AssetLookupTest, TheCasesTheComposedTextDecides) {
  // The tag of the asset found at `p` ("none" when none is).
  auto one = [&](const std::string& p) -> std::string {
    auto ids = lookup({p}, QueryForm::Indexed);
    if (ids.empty()) return "none";
    auto w = pool().writer();
    auto hash = w->query_one(
        "SELECT content_hash FROM cat_assets WHERE id = ?1",
        [](db::Statement& st) { return st.text(0); }, ids[0]);
    return hash ? hash->substr(0, hash->find('#')) : hash.error().outermost();
  };
  // Where two volumes hold the path, the first volume's instance, whichever is older.
  EXPECT_EQ(one("/top.jpg"), "t1");                     // the internal disk's, not the blank's
  EXPECT_EQ(one("/media/ann/CARD/top.jpg"), "t2");      // the first card's
  EXPECT_EQ(one("/media/ann/CARD/nested1.jpg"), "n1");  // the internal disk's, the older
  EXPECT_EQ(one("/media/ann/CARD/nested2.jpg"), "n4");  // the internal disk's, the newer
  EXPECT_EQ(one("/media/ann/CARD/a.jpg"), "sp");        // only the second card has it
  EXPECT_EQ(one("/mnt/backup//top.jpg"), "t6");         // the stored "/" kept
  EXPECT_EQ(one("/mnt/backup/top.jpg"), "none");
  EXPECT_EQ(one("//abs.jpg"), "abs");
  EXPECT_EQ(one("/media/ann/OLD/top.jpg"), "t5");  // at the stored mount point
  EXPECT_EQ(one("/media/ann/NEW/top.jpg"), "none");
}

}  // namespace
}  // namespace quillmar::catalog
