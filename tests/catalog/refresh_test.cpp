/*
 * Runs the catalog refresh that follows a metadata write against real files, then reads the
 * asset's row back with SQL. The fixture registers one volume rooted in a folder of the test's own
 * directory, so instances are stored by relative path while the refresh is called with absolute
 * ones. Tags are put into the files by the exiftool program, which has to be installed for the
 * tagging tests to pass.
 */
#include "catalog/refresh.h"

#include <gtest/gtest.h>

#include "catalog/content_hash.h"
#include "platform/process.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {
namespace {

using testing::hash_of;
using testing::write_file;
namespace fs = std::filesystem;

class RefreshTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    drive = dir() / "drive";
    vol = add_volume("CARD", drive.string());
  }
  std::string column(int64_t id, const std::string& col) {
    auto w = pool().writer();
    // The column name is pasted into the SQL, so it must be a literal from the test; only the id
    // is bound. SQL NULL comes back as the text NULL and a failed query as its error chain, so
    // both show up in the comparison.
    auto r = w->query_one(
        "SELECT " + col + " FROM cat_assets WHERE id = ?1",
        [](db::Statement& s) { return s.opt_text(0).value_or("NULL"); }, id);
    return r ? *r : r.error().chain();
  }
  void tag(const fs::path& file, std::vector<std::string> args) {
    // Without -overwrite_original exiftool would leave a backup copy beside the photo.
    args.insert(args.begin(), {"-q", "-overwrite_original"});
    args.push_back("--");
    args.push_back(file.string());
    auto r = platform::run_process("exiftool", args);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : r.error().chain());
  }
  fs::path drive;
  int64_t vol = 0;
};

TEST_F(RefreshTest, RehashesAndRereadsPeopleAndKeywords) {
  testing::write_test_jpeg(drive / "a/IMG_1.JPG", 64, 64, 1);
  int64_t a = add_asset(hash_of("old"), std::nullopt, R"(["Old"])", R"(["old"])");
  add_instance(a, vol, "a/IMG_1.JPG");
  // The metadata write: people and keywords into the file, which changes its bytes.
  tag(drive / "a/IMG_1.JPG",
      {"-XMP-iptcExt:PersonInImage=Ann", "-XMP-iptcExt:PersonInImage=Bo", "-XMP-dc:Subject=team"});
  std::string path = drive.string() + "/a/IMG_1.JPG";
  // A repeated path and one that matches no instance must not make the call fail.
  ASSERT_TRUE(refresh_catalog_asset_after_metadata_write(
      app(), {path, path, drive.string() + "/elsewhere.jpg"}));
  EXPECT_EQ(column(a, "content_hash"), *file_content_hash(drive / "a/IMG_1.JPG"));
  EXPECT_EQ(column(a, "people"), R"(["Ann","Bo"])");
  EXPECT_EQ(column(a, "keywords"), R"(["team"])");

  // A file with neither: both columns become NULL.
  testing::write_test_jpeg(drive / "a/IMG_1.JPG", 64, 64, 2);
  ASSERT_TRUE(refresh_catalog_asset_after_metadata_write(app(), {path}));
  EXPECT_EQ(column(a, "people"), "NULL");
  EXPECT_EQ(column(a, "keywords"), "NULL");
}

TEST_F(RefreshTest, RawHashWithSidecarMetadataAndCollisions) {
  write_file(drive / "IMG_2.CR2", "raw bytes");
  write_file(drive / "IMG_2.xmp", "");
  tag(drive / "IMG_2.xmp", {"-XMP-dc:Subject=from-sidecar"});
  testing::write_test_jpeg(drive / "IMG_2.JPG", 32, 32, 5);
  int64_t a = add_asset(hash_of("r"));
  add_instance(a, vol, "IMG_2.CR2", 1, "raw");
  add_instance(a, vol, "IMG_2.JPG", 1, "jpeg");
  // Another asset already holds the raw file's new content.
  std::string raw_hash = *file_content_hash(drive / "IMG_2.CR2");
  add_asset(raw_hash);

  // The call names the JPEG, yet the keywords come from the sidecar IMG_2.xmp. The hash stays as
  // it was because the new one is taken, but the other columns are still written.
  ASSERT_TRUE(refresh_catalog_asset_after_metadata_write(app(), {drive.string() + "/IMG_2.JPG"}));
  EXPECT_EQ(column(a, "content_hash"), hash_of("r"));  // kept
  EXPECT_EQ(column(a, "keywords"), R"(["from-sidecar"])");
}

TEST_F(RefreshTest, NothingToDo) {
  EXPECT_TRUE(refresh_catalog_asset_after_metadata_write(app(), {}));
  int64_t off = add_volume("OLD", std::nullopt);
  int64_t a = add_asset(hash_of("off"), std::nullopt, R"(["Kept"])");
  add_instance(a, off, "x.jpg");
  // The volume has no mount path, so no absolute path can lead to its instance and the row is left
  // alone.
  EXPECT_TRUE(refresh_catalog_asset_after_metadata_write(app(), {"/nowhere/x.jpg"}));
  EXPECT_EQ(column(a, "people"), R"(["Kept"])");
}

}  // namespace
}  // namespace quillmar::catalog
