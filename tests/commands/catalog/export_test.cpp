/*
 * Checks that exporting catalogue assets, or one file, leaves the right names, bytes and tags on
 * disk, and that failures are counted or reported in the right words. Cases that need assets add
 * rows to the fixture's catalogue, run a command through call(), then compare its JSON reply with
 * the destination folder. Rows and disk files are set up separately, so a lost file or an offline
 * drive is made by adding the row without a readable file behind it. The tag checks read the
 * result back with ExifTool, which has to be installed for them to pass.
 */
#include "commands/catalog/export.h"

#include <gtest/gtest.h>

#include "commands/catalog/export_file.h"
#include "platform/process.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Directory iteration has no set order, so the names are sorted to compare with a fixed list. The
// order is by byte: a space comes before a dot, which puts "IMG_0001 2.CR2" ahead of
// "IMG_0001.CR2".
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Tag values ExifTool reads back from a file, as "Tag=value" lines.
std::string exif_tags(const fs::path& file) {
  // ExifTool prints "Tag: value" lines in the order asked for here, and a tag the file lacks gives
  // no line. If the process can't be run, the error text is returned instead, so the comparison
  // fails and shows the reason.
  auto out = platform::run_process(
      "exiftool", {"-s", "-s", "-XMP-iptcExt:PersonInImage", "-XMP-dc:Subject", "-IPTC:Keywords",
                   "-DateTimeOriginal", "--", file.string()});
  return out ? out->stdout_text : out.error().chain();
}

class ExportTest : public testing::CatalogFixture {
 protected:
  // Stands for a mounted drive: its path is given to add_volume, and instance paths are relative
  // to it. Neither this folder nor out() is created here.
  fs::path drive() { return dir() / "drive"; }
  fs::path out() { return dir() / "out"; }
  // An empty `dest` means out(), so this helper can't pass an empty destDir to the command.
  Result<Json> export_assets(const Json& ids, const std::string& kind, std::string dest = {}) {
    return call(
        commands::cmd_catalog_export_assets, "catalog_export_assets",
        Json{{"assetIds", ids}, {"destDir", dest.empty() ? out().string() : dest}, {"kind", kind}});
  }
  // `people` and `keywords` go into the catalogue as raw JSON text, which lets a test store text
  // that does not parse. The preview file is named after the tag, so a test can find the source of
  // a copy again: "p2" gives derivs/p2-p.jpg.
  int64_t asset_with_preview(const std::string& tag, std::optional<int64_t> capture = std::nullopt,
                             std::optional<std::string> people = std::nullopt,
                             std::optional<std::string> keywords = std::nullopt) {
    int64_t id = add_asset(hash_of(tag), capture, people, keywords);
    fs::path p = dir() / "derivs" / (tag + "-p.jpg");
    testing::write_test_jpeg(p, 64, 48, static_cast<uint8_t>(id));
    add_derivative(id, "preview", p.string());
    return id;
  }
};

TEST(CopyToUniqueName, NameClashesGetCounters) {
  testing::TempDir tmp;
  write_file(tmp / "src.bin", "content");
  struct Case {
    std::string name;
    std::vector<std::string> expected;  // the names of three copies in turn
  };
  // The counter starts at 2 and goes before the last extension only. A name without a dot, or
  // whose only dot leads it, has no extension, so the counter goes at the end.
  const std::vector<Case> cases = {
      {"IMG_0001.CR2", {"IMG_0001.CR2", "IMG_0001 2.CR2", "IMG_0001 3.CR2"}},
      {"a.b.jpg", {"a.b.jpg", "a.b 2.jpg", "a.b 3.jpg"}},
      {"README", {"README", "README 2", "README 3"}},
      {".hidden", {".hidden", ".hidden 2", ".hidden 3"}},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that its first copy finds no clash and keeps the plain name.
    fs::path folder = tmp / ("dest-" + c.name);
    fs::create_directories(folder);
    for (const auto& want : c.expected) {
      // The same request three times over: each copy left in place is what pushes the next one to
      // a higher counter.
      auto written = commands::copy_to_unique_name(tmp / "src.bin", folder, c.name);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written->filename().string(), want);
      EXPECT_EQ(read_file(*written), "content");
    }
  }
  // A source that vanished: the system's error, nothing left behind.
  fs::path folder = tmp / "dest-missing";
  fs::create_directories(folder);
  auto gone = commands::copy_to_unique_name(tmp / "nope.bin", folder, "x.jpg");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(folder).empty());
}

// Each person gives one argument, while a keyword goes to both the XMP and the IPTC tag. The date
// is written in UTC: 1700000000 is 2023-11-14 22:13:20.
TEST(EmbedArguments, OrderOfPeopleKeywordsAndDate) {
  EXPECT_EQ(
      commands::embed_arguments({"Ann", "Bo"}, {"team"}, 1700000000),
      (std::vector<std::string>{"-overwrite_original", "-q", "-codedcharacterset=utf8",
                                "-XMP-iptcExt:PersonInImage+=Ann", "-XMP-iptcExt:PersonInImage+=Bo",
                                "-XMP-dc:Subject+=team", "-IPTC:Keywords+=team",
                                "-DateTimeOriginal=2023:11:14 22:13:20"}));
  // A time before 1970 is still a date: -86400 is exactly one day before the epoch. With no people
  // or keywords the date still comes last.
  EXPECT_EQ(commands::embed_arguments({}, {}, -86400).back(),
            "-DateTimeOriginal=1969:12:31 00:00:00");
}

TEST_F(ExportTest, OriginalsFromOnlineDrivesWithClashes) {
  int64_t online = add_volume("CARD", drive().string());
  int64_t offline = add_volume("OLD", std::nullopt);
  // Three files with three contents under two names, so both the clash and which source won each
  // name can be seen.
  write_file(drive() / "DCIM/IMG_0001.CR2", "raw-1");
  write_file(drive() / "DCIM/IMG_0001.JPG", "jpg-1");
  write_file(drive() / "B/IMG_0001.CR2", "raw-2");
  int64_t a = add_asset(hash_of("o1"));
  add_instance(a, online, "DCIM/IMG_0001.CR2", 5, "raw");
  add_instance(a, online, "DCIM/IMG_0001.JPG", 5, "jpeg");
  int64_t b = add_asset(hash_of("o2"));
  add_instance(b, online, "B/IMG_0001.CR2", 5, "original");
  int64_t gone = add_asset(hash_of("o3"));  // its file was deleted from the drive
  add_instance(gone, online, "DCIM/IMG_0009.CR2");
  int64_t away = add_asset(hash_of("o4"));  // drive offline
  add_instance(away, offline, "x/IMG_0002.CR2");

  // The last id is in no catalogue row. It has to be skipped like the other two assets without a
  // readable file, not fail the whole export.
  auto r = export_assets({a, b, gone, away, 424242}, "original");
  ASSERT_TRUE(r) << r.error().chain();
  // Files and assets are counted apart: `a` gives two files and `b` one, while `gone`, `away` and
  // the unknown id are the three skipped. A skip of this kind adds no error line.
  EXPECT_EQ(r->dump(), R"({"files_exported":3,"assets_skipped":3,"errors":[]})");
  EXPECT_EQ(names_in(out()),
            (std::vector<std::string>{"IMG_0001 2.CR2", "IMG_0001.CR2", "IMG_0001.JPG"}));
  // Ids are exported in the order given, so `a` takes the plain name and `b` gets the counter.
  EXPECT_EQ(read_file(out() / "IMG_0001.CR2"), "raw-1");
  EXPECT_EQ(read_file(out() / "IMG_0001 2.CR2"), "raw-2");
}

TEST_F(ExportTest, PreviewsAreNamedAfterTheFirstFileAndStamped) {
  // The drive is offline throughout: a preview is copied from its derivative path, and the
  // instance serves only to name it.
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t a = asset_with_preview("p1", 1700000000, R"(["Ann","Bo"])", R"(["team"])");
  add_instance(a, v, "DCIM/IMG_0001.CR2", 5, "raw");
  add_instance(a, v, "DCIM/IMG_0001.JPG", 5, "jpeg");
  int64_t b = asset_with_preview("p2");
  add_instance(b, v, "other/IMG_0001.CR2");
  // People text that is not JSON counts as nobody: the asset is still exported, without an error
  // line and without stamping.
  int64_t c = asset_with_preview("p3", std::nullopt, "not json");  // no instance: "photo"
  int64_t no_preview = add_asset(hash_of("p4"));
  add_instance(no_preview, v, "x.jpg");

  auto r = export_assets({a, b, c, no_preview, 5555}, "preview");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->dump(), R"({"files_exported":3,"assets_skipped":2,"errors":[]})");
  // "_preview" joins the stem before clashes are settled, so the counter follows it:
  // "IMG_0001_preview 2.jpg".
  EXPECT_EQ(names_in(out()),
            (std::vector<std::string>{"IMG_0001_preview 2.jpg", "IMG_0001_preview.jpg",
                                      "photo_preview.jpg"}));
  EXPECT_EQ(exif_tags(out() / "IMG_0001_preview.jpg"),
            "PersonInImage: Ann, Bo\nSubject: team\nKeywords: team\nDateTimeOriginal: 2023:11:14 "
            "22:13:20\n");
  // Nothing to stamp: ExifTool is not run and the copy is the preview byte for byte.
  EXPECT_EQ(read_file(out() / "IMG_0001_preview 2.jpg"), read_file(dir() / "derivs" / "p2-p.jpg"));
  EXPECT_EQ(read_file(out() / "photo_preview.jpg"), read_file(dir() / "derivs" / "p3-p.jpg"));
}

TEST_F(ExportTest, FailedCopiesGiveAtMostTwentyLines) {
  Json ids = Json::array();
  for (int i = 0; i < 25; ++i) {
    int64_t id = add_asset(hash_of("m" + std::to_string(i)));
    // The derivative row exists but its file does not, so the export gets as far as the copy and
    // fails there, unlike an asset with no preview row.
    add_derivative(id, "preview", (dir() / "missing.jpg").string());
    ids.push_back(id);
  }
  auto r = export_assets(ids, "preview");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ((*r)["files_exported"], 0);
  // All 25 failures are counted; only the list of messages stops at 20.
  EXPECT_EQ((*r)["assets_skipped"], 25);
  ASSERT_EQ((*r)["errors"].size(), 20u);
  // The line names the file that was to be written, not the missing source.
  EXPECT_EQ((*r)["errors"][0], "photo_preview.jpg: No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(out()).empty());
}

TEST_F(ExportTest, BadKindAndDestination) {
  // Kinds are matched with case, and a wrong one is refused before the destination is created,
  // even with nothing selected.
  auto r = export_assets(Json::array(), "Preview");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "unknown export kind: Preview");
  EXPECT_FALSE(fs::exists(out()));

  write_file(dir() / "a-file", "x");
  r = export_assets(Json::array(), "original", (dir() / "a-file").string());
  ASSERT_FALSE(r);
  // The outermost message holds only the step and the path here; the single-file command below
  // puts the system's error in the same message.
  EXPECT_EQ(r.error().outermost(), "creating " + (dir() / "a-file").string());

  // An empty selection still makes the folder.
  r = export_assets(Json::array(), "original", (dir() / "new/deep").string());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->dump(), R"({"files_exported":0,"assets_skipped":0,"errors":[]})");
  EXPECT_TRUE(fs::is_directory(dir() / "new/deep"));
}

TEST_F(ExportTest, SingleFileExport) {
  testing::write_test_jpeg(dir() / "src.jpg", 32, 32);
  auto export_file = [&](Json args) {
    return call(commands::cmd_catalog_export_file, "catalog_export_file", args);
  };

  // A plain copy into folders that do not exist yet.
  fs::path dest = dir() / "a/b/copy.jpg";
  auto r = export_file({{"srcPath", (dir() / "src.jpg").string()}, {"destPath", dest.string()}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(read_file(dest), read_file(dir() / "src.jpg"));

  // Replacing an existing file, stamped from the asset.
  int64_t a = add_asset(hash_of("f1"), 1700000000, std::nullopt, R"(["team"])");
  // The old content is not a JPEG, so tags read back from this path also show that it was
  // replaced.
  write_file(dest, "old");
  r = export_file(
      {{"srcPath", (dir() / "src.jpg").string()}, {"destPath", dest.string()}, {"assetId", a}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(exif_tags(dest),
            "Subject: team\nKeywords: team\nDateTimeOriginal: 2023:11:14 22:13:20\n");

  // An unknown asset only costs the stamping: the copy is made.
  fs::path dest2 = dir() / "c.jpg";
  r = export_file(
      {{"srcPath", (dir() / "src.jpg").string()}, {"destPath", dest2.string()}, {"assetId", 9999}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(read_file(dest2), read_file(dir() / "src.jpg"));

  // A folder as source is refused with the same message as a missing file. Both attempts aim at
  // d.jpg, so one check afterwards covers them.
  r = export_file({{"srcPath", dir().string()}, {"destPath", (dir() / "d.jpg").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "source not found: " + dir().string());
  r = export_file(
      {{"srcPath", (dir() / "vanished.jpg").string()}, {"destPath", (dir() / "d.jpg").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "source not found: " + (dir() / "vanished.jpg").string());
  EXPECT_FALSE(fs::exists(dir() / "d.jpg"));

  // A plain file stands where the parent folder should be, so the failure comes from creating
  // folders, before any copy.
  write_file(dir() / "blocker", "x");
  r = export_file({{"srcPath", (dir() / "src.jpg").string()},
                   {"destPath", (dir() / "blocker/x.jpg").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "creating " + (dir() / "blocker").string() + ": File exists (os error 17)");

  // Here the parent exists and the destination itself is a folder, so the failure comes from the
  // copy step.
  fs::create_directories(dir() / "is-a-folder");
  r = export_file(
      {{"srcPath", (dir() / "src.jpg").string()}, {"destPath", (dir() / "is-a-folder").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "copy to " + (dir() / "is-a-folder").string() + ": Is a directory (os error 21)");
  // No temporary file is left beside a failed copy.
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace quillmar::catalog
