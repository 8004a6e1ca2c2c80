/*
 * Checks how a folder scan gathers photos into groups and how stored preview settings turn into
 * usable numbers. The scan tests build a temporary tree and compare the resulting groups and
 * counts. The settings test writes raw text into the settings store and reads it back through the
 * same pool.
 */
#include <gtest/gtest.h>

#include "catalog/photo_groups.h"
#include "catalog/preview_settings.h"
#include "catalog_test_support.h"
#include "db/settings_store.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using namespace quillmar::catalog;

std::string name(const fs::path& p) {
  return p.filename().string();
}

TEST(ScanPhotoGroups, GroupsByFolderAndStemWithRoles) {
  TempDir dir;
  for (const char* f :
       {"s/IMG_0001.CR2", "s/IMG_0001.JPG", "s/IMG_0002.JPG", "s/img_0002.jpg", "s/IMG_0003.HEIC",
        "s/IMG_0003.DNG", "s/lone.NEF", "t/IMG_0001.JPG", "s/._IMG_0001.JPG", "s/.hidden.jpg",
        "s/notes.txt", "s/side.xmp", ".dotdir/in-hidden-folder.jpg"})
    write_file(dir / f, "x");
  // Links are not followed, so neither one adds to the count and t/IMG_0001.JPG is listed once.
  fs::create_symlink(dir / "s" / "IMG_0002.JPG", dir / "s" / "link.jpg");
  fs::create_symlink(dir / "t", dir / "s" / "linked-folder");

  PhotoScan scan = scan_photo_groups(dir.path());
  // Nine of the thirteen files count: the two dot-files, notes.txt and side.xmp drop out, while a
  // photo inside a dot-folder stays in.
  EXPECT_EQ(scan.files_seen, 9u);
  std::vector<std::string> got;
  for (auto& g : scan.groups) {
    std::string line =
        fs::relative(g.primary_path, dir.path()).string() + " > " + name(g.render_path) + " :";
    for (auto& m : g.members) line += " " + name(m.path) + "=" + m.role;
    got.push_back(line);
  }
  // Stems match whatever their case. Where a group holds a raw file and a viewable one, the raw is
  // primary and the other is rendered, so a HEIC takes the role jpeg. Without such a pair the
  // members are original, even a lone NEF.
  EXPECT_EQ(got, (std::vector<std::string>{
                     ".dotdir/in-hidden-folder.jpg > in-hidden-folder.jpg : "
                     "in-hidden-folder.jpg=original",
                     "s/IMG_0001.CR2 > IMG_0001.JPG : IMG_0001.CR2=raw IMG_0001.JPG=jpeg",
                     "s/IMG_0002.JPG > IMG_0002.JPG : IMG_0002.JPG=original img_0002.jpg=original",
                     "s/IMG_0003.DNG > IMG_0003.HEIC : IMG_0003.DNG=raw IMG_0003.HEIC=jpeg",
                     "s/lone.NEF > lone.NEF : lone.NEF=original",
                     "t/IMG_0001.JPG > IMG_0001.JPG : IMG_0001.JPG=original",
                 }));
}

TEST(ScanPhotoGroups, PassesOverWhatItCannotReadAndNeverFails) {
  TempDir dir;
  write_file(dir / "ok" / "a.jpg", "x");
  write_file(dir / "bad\xff" / "b.jpg", "x");
  EXPECT_EQ(scan_photo_groups(dir / "missing").groups.size(), 0u);
  PhotoScan single = scan_photo_groups(dir / "ok" / "a.jpg");
  ASSERT_EQ(single.groups.size(), 1u);
  PhotoScan scan = scan_photo_groups(dir.path());
  // The byte FF is not valid in UTF-8, so b.jpg is not counted but reported, with U+FFFD in place
  // of that byte.
  EXPECT_EQ(scan.files_seen, 1u);
  ASSERT_EQ(scan.rejected_paths.size(), 1u);
  EXPECT_EQ(scan.rejected_paths[0], (dir / "bad\xEF\xBF\xBD" / "b.jpg").string());
}

class PreviewSettingsTest : public CatalogTest {};

TEST_F(PreviewSettingsTest, DefaultsAndClamps) {
  struct Case {
    std::optional<std::string> dim, quality;
    uint32_t want_dim;
    uint8_t want_quality;
  };
  // Numbers are clamped to 1024..4096 and 60..95, so 800 gives 1024 and 100 gives 95. Text that
  // does not parse gives the defaults 2048 and 80, and so does a number too big for its type: 256
  // does not fit eight bits and gives 80, not 95.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 2048, 80},
      {"1500", "85", 1500, 85},
      {"800", "50", 1024, 60},
      {"9000", "100", 4096, 95},
      {"+3000", "256", 3000, 80},
      {" 2048", "x", 2048, 80},
      {"2048px", "-70", 2048, 80},
      {"4294967296", "", 2048, 80},
  };
  for (auto& c : cases) {
    {
      auto w = db.pool().writer();
      ASSERT_TRUE(db::settings::set(*w, "catalog_preview_dim", c.dim));
      ASSERT_TRUE(db::settings::set(*w, "catalog_preview_quality", c.quality));
    }
    auto s = read_preview_settings(db.pool());
    EXPECT_EQ(s.preview_dim, c.want_dim) << c.dim.value_or("<none>");
    EXPECT_EQ(s.preview_quality, c.want_quality) << c.quality.value_or("<none>");
  }
}

}  // namespace
}  // namespace quillmar::testing
