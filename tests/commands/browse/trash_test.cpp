/*
 * Moves real files through trash_files and trash_folder into a private trash, then checks the
 * source folder, the trash and the report against each other. A static initializer points HOME and
 * XDG_DATA_HOME at a temporary folder, each test gets its own photo folder inside it, and TearDown
 * empties the trash between tests. The last test checks by itself the sidecar names that decide
 * which extra files travel with a raw file.
 */
#include "commands/browse/trash.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "exif/metadata_source.h"
#include "support/temp_dir.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// GLib reads the data folder once per process, so the private trash is set up before main.
const fs::path kTrashHome = [] {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/quillmar-trash-test-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fs::create_directories(home / "data");
  return home;
}();
// Defined after kTrashHome in the same file, so it is destroyed first and the path is still alive
// in its destructor. The error_code overload reports a failed removal without throwing during
// exit.
struct RemoveTrashHome {
  ~RemoveTrashHome() {
    std::error_code ec;
    fs::remove_all(kTrashHome, ec);
  }
} remove_trash_home;

// The desktop trash layout keeps the item under files and its record, with the same name plus
// ".trashinfo", under info.
fs::path trash_files_dir() {
  return kTrashHome / "data" / "Trash" / "files";
}
fs::path trash_info(const std::string& name) {
  return kTrashHome / "data" / "Trash" / "info" / (name + ".trashinfo");
}

struct TrashTest : ::testing::Test {
  // The photos live beside the trash, on the same file system as the home folder.
  fs::path dir;
  void SetUp() override {
    // The literal is as long as the finished path, since mkdtemp replaces characters without
    // adding any; sizeof also counts the closing NUL.
    char tmpl[sizeof("/tmp/quillmar-trash-test-XXXXXX/photos-XXXXXX")];
    std::snprintf(tmpl, sizeof tmpl, "%s/photos-XXXXXX", kTrashHome.c_str());
    dir = ::mkdtemp(tmpl);
  }
  // Names must be free again for the next test, as a second item of the same name would be stored
  // under a different one and the lookups by name would miss it.
  void TearDown() override { fs::remove_all(kTrashHome / "data" / "Trash"); }
};

TEST_F(TrashTest, RawFilesTakeTheirSidecarsAlong) {
  write_file(dir / "a.CR2", "raw");
  write_file(dir / "a.xmp", "stem sidecar");
  write_file(dir / "a.CR2.xmp", "name sidecar");
  write_file(dir / "photo.jpg", "jpeg");
  write_file(dir / "photo.xmp", "not a sidecar of a JPEG");
  fs::create_directory(dir / "b.xmp");  // a folder named like a sidecar stays
  write_file(dir / "b.NEF", "raw");
  const std::string missing = (dir / "missing.jpg").string();

  Json report = commands::trash_files(
      {(dir / "a.CR2").string(), missing, (dir / "photo.jpg").string(), (dir / "b.NEF").string()});
  // Counts cover the requested paths, not the sidecars: three requests succeed although five files
  // move.
  EXPECT_EQ(report["total"], 4);
  EXPECT_EQ(report["succeeded"], 3);
  EXPECT_EQ(report["failed"], 1);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so this pins their order in the report as well as their
  // names.
  for (auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "succeeded", "failed", "outcomes"}));
  EXPECT_EQ(
      report["outcomes"][0].dump(),
      Json({{"source_path", (dir / "a.CR2").string()}, {"ok", true}, {"error", nullptr}}).dump());
  EXPECT_EQ(report["outcomes"][1]["source_path"], missing);
  EXPECT_FALSE(report["outcomes"][1]["ok"]);
  // The missing path is second in the list, so the two successes after it show that a failure does
  // not stop the batch.
  EXPECT_EQ(report["outcomes"][1]["error"], "No such file or directory (os error 2)");

  for (auto name : {"a.CR2", "a.xmp", "a.CR2.xmp", "photo.jpg", "b.NEF"}) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(trash_files_dir() / name)) << name;
    EXPECT_TRUE(fs::exists(trash_info(name))) << name;
  }
  EXPECT_NE(testing::read_file(trash_info("a.CR2")).find("Path=" + (dir / "a.CR2").string()),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "photo.xmp"));
  EXPECT_TRUE(fs::is_directory(dir / "b.xmp"));

  // A path that the file calls would cut short at a NUL byte, or a relative one, fails alone.
  write_file(dir / "keep", "x");
  // The explicit length keeps the bytes after the NUL, which a plain literal would drop. Cut short
  // at that byte, the path would name the existing "keep", so the file surviving below is the real
  // proof.
  Json odd = trash_files({(dir / "keep").string() + std::string("\0/x", 3), "keep"});
  EXPECT_EQ(odd["failed"], 2);
  EXPECT_EQ(odd["outcomes"][0]["error"].get<std::string>().rfind("path holds a NUL byte: ", 0), 0u);
  EXPECT_EQ(odd["outcomes"][1]["error"], "not an absolute path: keep");
  EXPECT_TRUE(fs::exists(dir / "keep"));

  Json empty = trash_files({});
  // An empty request still gives the full report shape, with an empty array and not null.
  EXPECT_EQ(empty.dump(), R"({"total":0,"succeeded":0,"failed":0,"outcomes":[]})");
}

TEST_F(TrashTest, FolderTrashTakesFoldersOnly) {
  fs::create_directories(dir / "shoot/sub");
  write_file(dir / "shoot/sub/x.jpg", "x");
  write_file(dir / "file.txt", "x");
  auto r = commands::trash_folder((dir / "file.txt").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "not a directory: " + (dir / "file.txt").string());
  EXPECT_TRUE(fs::exists(dir / "file.txt"));
  ASSERT_TRUE(trash_folder((dir / "shoot").string()));
  EXPECT_FALSE(fs::exists(dir / "shoot"));
  // The folder moves as one item, with its subfolders intact below its own name.
  EXPECT_TRUE(fs::exists(trash_files_dir() / "shoot/sub/x.jpg"));
}

// A link goes to the trash as the link; the file it points to stays where it is. Links among
// the folders of the path are resolved.
TEST_F(TrashTest, ALinkIsTrashedNotItsTarget) {
  write_file(dir / "real/photo.jpg", "the photo");
  fs::create_symlink(dir / "real/photo.jpg", dir / "link.jpg");
  // The target never existed, so an existence check that follows links would wrongly report this
  // one as missing.
  fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
  fs::create_directory_symlink(dir / "real", dir / "via");
  write_file(dir / "real/other.jpg", "other");

  Json report = commands::trash_files({(dir / "link.jpg").string(), (dir / "dangling.jpg").string(),
                                       (dir / "via/other.jpg").string()});
  EXPECT_EQ(report["succeeded"], 3) << report.dump();
  EXPECT_EQ(testing::read_file(dir / "real/photo.jpg"), "the photo");
  EXPECT_FALSE(fs::is_symlink(dir / "link.jpg"));
  EXPECT_TRUE(fs::is_symlink(trash_files_dir() / "link.jpg"));
  // is_symlink looks at the link itself; fs::exists would follow it and answer false for a
  // dangling one.
  EXPECT_TRUE(fs::is_symlink(trash_files_dir() / "dangling.jpg"));
  EXPECT_FALSE(fs::exists(dir / "real/other.jpg"));
  EXPECT_TRUE(fs::is_symlink(dir / "via"));
  // The request named via/other.jpg, but the record holds the resolved real/other.jpg, the place a
  // restore would return it to.
  EXPECT_NE(
      testing::read_file(trash_info("other.jpg")).find("Path=" + (dir / "real/other.jpg").string()),
      std::string::npos);
}

TEST(RawSidecars, StemAndNameForms) {
  EXPECT_EQ(exif::raw_sidecar_paths("/e/IMG_1.CR2"),
            (std::vector<std::string>{"/e/IMG_1.xmp", "/e/IMG_1.CR2.xmp"}));
  // The whole name ".cr2" is the stem, so both forms give the same path; a caller must cope with
  // the duplicate.
  EXPECT_EQ(exif::raw_sidecar_paths("/e/.cr2"),
            (std::vector<std::string>{"/e/.cr2.xmp", "/e/.cr2.xmp"}));
  // Only the last extension is replaced in the stem form: "x.tar.nef" keeps its ".tar".
  EXPECT_EQ(exif::raw_sidecar_paths("x.tar.nef"),
            (std::vector<std::string>{"x.tar.xmp", "x.tar.nef.xmp"}));
  EXPECT_TRUE(exif::raw_sidecar_paths("/e/").empty());
}

}  // namespace
}  // namespace quillmar::processing
