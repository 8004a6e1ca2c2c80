/*
 * Checks how a browse preview's cache file is named and when it is made. The key tests pin the
 * hash and rebuild a name by hand from path, modification time, size and edge. The fixture tests
 * then pass files through the two preview functions: other files get their own path back, while a
 * raw file gets a JPEG in the cache folder that later requests reuse. The raw case needs exiftool
 * on the machine.
 */
#include "catalog/browse_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalog/cache_key.h"
#include "platform/process.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

// Sets access and modification time alike. A failed assertion leaves only this helper, so the
// calling test goes on.
void set_mtime(const fs::path& p, int64_t seconds, int64_t nanos = 0) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanos;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(BrowseCacheKey, SipHash13WithZeroKeys) {
  // Reference values of SipHash-1-3 with both keys zero.
  EXPECT_EQ(*SipHash13().write("abc").finish(), 0xc03bc3a0042630f2ull);
  SipHash13 h;
  // The byte 0xFF cannot occur in valid UTF-8, so it marks the end of the path before the numbers
  // follow.
  h.write("/photos/IMG_1.CR2").write(std::string_view("\xFF", 1));
  h.write_u128(0, 1700000000123ull).write_u64(3).write_u32(2560);
  EXPECT_EQ(*h.finish(), 0x7d9e8ff6be60b8edull);
}

TEST(BrowseCacheKey, RawExtensions) {
  for (const char* raw : {"cr2", "CR2", "cr3", "nef", "nrw", "arw", "sr2", "raf", "orf", "rw2",
                          "dng", "pef", "srw", "x3f", "iiq", "3FR"})
    EXPECT_TRUE(is_raw_extension(raw)) << raw;
  // The whole extension must match: "cr" is too short and "cr2x" too long.
  for (const char* other : {"", "jpg", "heic", "cr2x", "cr", "tif", "xmp"})
    EXPECT_FALSE(is_raw_extension(other)) << other;
  EXPECT_EQ(file_extension("/a/IMG.CR2"), "CR2");
  EXPECT_EQ(file_extension("/a/x.tar.gz"), "gz");
  // A leading dot begins a hidden file's name, not an extension.
  EXPECT_EQ(file_extension("/a/.cr2"), "");
  EXPECT_EQ(file_extension("/a/noext"), "");
  EXPECT_EQ(file_extension(".."), "");
}

TEST(BrowseCacheKey, NameFollowsPathTimeSizeAndEdge) {
  testing::TempDir tmp;
  fs::path f = tmp / "IMG_1.CR2";
  write_file(f, "abc");
  set_mtime(f, 1700000000, 123456789);
  auto name = preview_cache_file_name(f, 2560);
  ASSERT_TRUE(name) << name.error();
  // The time enters in whole milliseconds: 1700000000 s and 123456789 ns give 1700000000123, and
  // the rest is dropped. The 3 is the length of "abc".
  SipHash13 h;
  h.write(f.string())
      .write(std::string_view("\xFF", 1))
      .write_u128(0, 1700000000123ull)
      .write_u64(3)
      .write_u32(2560);
  EXPECT_EQ(*name, fmt::format("{:016x}.jpg", *h.finish()));
  // Sixteen zero-padded hexadecimal digits and the four characters of ".jpg".
  EXPECT_EQ(name->size(), 20u);

  EXPECT_NE(*preview_cache_file_name(f, 512), *name);
  set_mtime(f, 1700000001);
  EXPECT_NE(*preview_cache_file_name(f, 2560), *name);
  // Any time before 1970 counts as 0.
  set_mtime(f, -5000);
  auto before = *preview_cache_file_name(f, 2560);
  set_mtime(f, 0);
  EXPECT_EQ(*preview_cache_file_name(f, 2560), before);

  auto missing = preview_cache_file_name(tmp / "gone.CR2", 2560);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "stat " + (tmp / "gone.CR2").string() + ": No such file or directory (os error 2)");
}

class BrowsePreviewTest : public testing::CatalogFixture {};

// None of these files exists, so a passing result also shows that the path is returned without
// looking at the disk.
TEST_F(BrowsePreviewTest, NonRawFilesPassThroughWithoutTheCache) {
  for (const char* name : {"a.jpg", "b.PNG", "c.heic", "noext"}) {
    fs::path p = dir() / name;
    EXPECT_EQ(preview_path_for_pipeline(app(), p), p);
    auto shown = make_browse_preview(app(), p.string());
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, p.string());
  }
  EXPECT_FALSE(fs::exists(dir() / "cache" / "browse-previews"));
}

TEST_F(BrowsePreviewTest, RawFileIsConvertedOnceFromItsEmbeddedPreview) {
  // A "raw" file: a JPEG carrying an embedded thumbnail, under a raw extension.
  testing::write_test_jpeg(dir() / "thumb.jpg", 160, 120, 9);
  testing::write_test_jpeg(dir() / "IMG_7.jpg", 800, 600, 3);
  auto stamped =
      platform::run_process("exiftool", {"-q", "-overwrite_original",
                                         "-ThumbnailImage<=" + (dir() / "thumb.jpg").string(), "--",
                                         (dir() / "IMG_7.jpg").string()});
  ASSERT_TRUE(stamped && stamped->exit_code == 0)
      << (stamped ? stamped->stderr_text : stamped.error().chain());
  fs::path raw = dir() / "IMG_7.CR2";
  // The thumbnail is written while the file is still named .jpg; the rename changes only the
  // extension that the preview code goes by.
  fs::rename(dir() / "IMG_7.jpg", raw);

  auto shown = make_browse_preview(app(), raw.string());
  ASSERT_TRUE(shown) << shown.error();
  fs::path cached = *shown;
  EXPECT_EQ(cached.parent_path(), dir() / "cache" / "browse-previews");
  EXPECT_EQ(cached.filename().string(), *preview_cache_file_name(raw, 2560));
  ASSERT_TRUE(fs::is_regular_file(cached));
  auto first_write = fs::last_write_time(cached);

  // The second request finds the file and makes nothing.
  EXPECT_EQ(preview_path_for_pipeline(app(), raw), cached);
  auto again = make_browse_preview(app(), raw.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, cached.string());
  // An unchanged write time shows that the cached file was not written again.
  EXPECT_EQ(fs::last_write_time(cached), first_write);

  fs::path gone = dir() / "missing.NEF";
  // For a raw file that is missing, the pipeline falls back to the path it was given, while the
  // direct request below reports the error.
  EXPECT_EQ(preview_path_for_pipeline(app(), gone), gone);
  auto failed = make_browse_preview(app(), gone.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "stat " + gone.string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillmar::catalog
