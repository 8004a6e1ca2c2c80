/*
 * Follows browse_thumbnail from a path to its answer: an unlisted extension returns the path
 * itself, a listed one returns a JPEG in the browse-thumbs cache, and a failure returns an error
 * text. The tests inspect the cache folder between calls, because what is left there decides
 * whether the next request decodes again. The raw-file part runs exiftool and is skipped where
 * that is not installed.
 */
#include "commands/browse/thumbnail.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::browse_thumbs {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

class BrowseThumbnailTest : public testing::CatalogFixture {};

TEST_F(BrowseThumbnailTest, ListedExtensionsOnlyAndCachedOnce) {
  const fs::path photos = dir() / "photos";
  fs::create_directories(photos);
  // ".jpg" belongs here because a leading dot starts a file name, not an extension, so it counts
  // as having none.
  for (const char* name : {"photo.TIFF", "photo.heic", "photo.webp", "noext", ".jpg"}) {
    std::string path = (photos / name).string();
    auto r = commands::browse_thumbnail(app(), path);  // no file at all: nothing is touched
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, path);
  }
  // The cache folder is made only when a thumbnail is needed, not for paths that are passed
  // through.
  EXPECT_FALSE(fs::exists(dir() / "cache" / "browse-thumbs"));

  // The upper-case extension must match the list too, unlike the names above.
  testing::write_test_photo(photos / "photo.JPG", 1200, 800);
  auto thumb = commands::browse_thumbnail(app(), (photos / "photo.JPG").string());
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_TRUE(std::regex_match(*thumb, std::regex(".*/cache/browse-thumbs/[0-9a-f]{16}\\.jpg")))
      << *thumb;
  auto info = testing::decoded_info(*thumb);
  // The long edge shrinks from 1200 to 512, and the short one follows: 800 * 512 / 1200 = 341.3,
  // stored as 341.
  EXPECT_EQ(info.width, 512u);
  EXPECT_EQ(info.height, 341u);
  // Nothing but the thumbnail is left in the cache folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "cache" / "browse-thumbs"),
                          fs::directory_iterator()),
            1);

  // A cache hit answers without decoding: a stand-in file under the cache name is taken as is.
  testing::write_file(*thumb, "not a jpeg");
  // The source must stay unchanged between the two calls for this to be a hit; decoding again
  // would replace the text just written.
  EXPECT_EQ(*browse_thumbnail(app(), (photos / "photo.JPG").string()), *thumb);
}

TEST_F(BrowseThumbnailTest, FailuresAreAnsweredAndNotRemembered) {
  const fs::path photos = dir() / "photos";
  auto missing = commands::browse_thumbnail(app(), (photos / "gone.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "stat " + (photos / "gone.png").string() + ": No such file or directory (os error 2)");

  testing::write_file(photos / "broken.jpeg", "not a jpeg");
  auto broken = browse_thumbnail(app(), (photos / "broken.jpeg").string());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("decode " + (photos / "broken.jpeg").string(), 0), 0u)
      << broken.error();
  // directory_iterator throws on a missing folder, so this also shows that the cache folder exists
  // after a failed decode, with no partial file in it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "cache" / "browse-thumbs"),
                          fs::directory_iterator()),
            0);

  // The skip leaves the test here, but the checks above have already run and still count.
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  testing::write_file(photos / "IMG_1.CR2", "no preview inside");
  auto raw = browse_thumbnail(app(), (photos / "IMG_1.CR2").string());
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().rfind("no embedded preview in ", 0), 0u) << raw.error();
  // Nothing was cached, so a later request tries again and answers the same.
  auto again = browse_thumbnail(app(), (photos / "IMG_1.CR2").string());
  ASSERT_FALSE(again);
  // An equal error text on the second request shows that the first failure left nothing behind
  // that changes the answer.
  EXPECT_EQ(again.error(), raw.error());
  EXPECT_TRUE(fs::is_empty(dir() / "cache" / "browse-thumbs"));
}

}  // namespace
}  // namespace quillmar::browse_thumbs
