/*
 * Checks the zip export from entry naming through the archive builder and writer up to the command
 * that drives them. Tests write source files to a temporary folder, build an archive, and have
 * Python's zipfile and the unzip tool read it, so the writer is not judged by its own code.
 * `read_back` turns the archive into a JSON listing, from which `names` and `entry_bytes` take
 * what is compared. The fixture shares an output path whose parent folders do not exist yet and a
 * crop map keyed by full source path. Both python3 and unzip must be installed.
 */
#include "commands/zip_export/zip_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "commands/crops/crop_store.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "zip_export/build_zip_archive.h"
#include "zip_export/zip_writer.h"

namespace quillmar::zip_export {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_test_photo;

// Returns what the shell command prints. The exit status is dropped when the pointer closes the
// pipe, so a failing command shows up only as empty or partial text.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  return out;
}

// The archive as Python's zipfile reads it: one record per entry, and testzip's verdict.
Json read_back(const fs::path& zip) {
  // The script is passed to the shell inside single quotes, so it must contain none itself.
  // Contents travel as hex because entry bytes need not be valid JSON text. `testzip` gives null
  // when every checksum matches, and the Unix mode sits in the upper 16 bits of the external
  // attributes.
  const char* script = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps({"bad": z.testzip(), "entries": [
  {"name": i.filename, "method": i.compress_type, "time": list(i.date_time),
   "mode": i.external_attr >> 16, "utf8": bool(i.flag_bits & 0x800), "size": i.file_size,
   "hex": z.read(i).hex()}
  for i in z.infolist()]}))
)";
  return Json::parse(run("python3 -c '" + std::string(script) + "' '" + zip.string() + "'"));
}

// One entry's bytes from a listing of `read_back`.
std::string entry_bytes(const Json& listing, const std::string& name) {
  for (const auto& e : listing["entries"]) {
    if (e["name"] != name) continue;
    const std::string hex = e["hex"];
    std::string out;
    // Two hex digits make one byte: "4a" becomes 0x4A.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  // A missing entry fails the test here but still returns empty bytes, so the caller's comparison
  // goes on.
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// `-t` checks the entries without extracting them. A second reader matters because zipfile and
// unzip do not check the same fields.
bool unzip_test_passes(const fs::path& zip) {
  return std::system(("unzip -tqq '" + zip.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// Keeps the order of the archive's directory, so comparing with a list checks entry order as well
// as names.
std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  return out;
}

TEST(ZipEntryNames, NumberSuffixBeforeTheLastDotAndDupWhenAllAreTaken) {
  std::set<std::string> used;
  // The rows share one set and depend on their order, since each returned name is taken from then
  // on. Case counts, so img_0001.jpg is free beside IMG_0001.JPG. The number goes before the last
  // dot only, and for ".hidden" the stem before that dot is empty, which gives "_1.hidden".
  for (auto [in, want] :
       std::vector<std::pair<std::string, std::string>>{{"IMG_0001.JPG", "IMG_0001.JPG"},
                                                        {"IMG_0001.JPG", "IMG_0001_1.JPG"},
                                                        {"IMG_0001.JPG", "IMG_0001_2.JPG"},
                                                        {"img_0001.jpg", "img_0001.jpg"},
                                                        {"README", "README"},
                                                        {"README", "README_1"},
                                                        {"archive.tar.gz", "archive.tar.gz"},
                                                        {"archive.tar.gz", "archive.tar_1.gz"},
                                                        {".hidden", ".hidden"},
                                                        {".hidden", "_1.hidden"}})
    EXPECT_EQ(unique_entry_name(used, in), want) << in;
  // With a.x and a_1.x to a_9999.x all taken, the numbers run out and the `_dup` form is used.
  std::set<std::string> full{"a.x"};
  for (int n = 1; n <= 9999; ++n) full.insert("a_" + std::to_string(n) + ".x");
  EXPECT_EQ(unique_entry_name(full, "a.x"), "a_dup.x");
}

// `dir` must stay declared before `zip`, because `zip` is initialised from it. The folders
// out/deeper are left for the builder to create.
struct ZipExportTest : ::testing::Test {
  testing::TempDir dir;
  fs::path zip = dir / "out/deeper/export.zip";
  std::map<std::string, image::PhotoCrop> crops;
  std::string path(const std::string& rel) { return (dir / rel).string(); }
};

TEST_F(ZipExportTest, CopiesFilesInOrderWithFixedEntryOptions) {
  write_file(dir / "a/IMG_0001.JPG", "first");
  write_file(dir / "b/IMG_0001.JPG", "second");
  write_file(dir / "c/IMG_0001.JPG", "third");
  write_file(dir / "d/Zoë.png", "umlaut");
  // The first path does not exist, and the last two name no file: "/" has no last part and "d/.."
  // ends in a parent reference. Outcomes keep the index of their path, so these are outcomes 0, 5
  // and 6.
  std::vector<std::string> paths{path("gone/IMG_0001.JPG"),
                                 path("a/IMG_0001.JPG"),
                                 path("b/IMG_0001.JPG"),
                                 path("c/IMG_0001.JPG"),
                                 path("d/Zoë.png"),
                                 "/",
                                 path("d/..")};
  auto r = build_zip_archive(paths, zip.string(), false, crops);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, "partial");
  EXPECT_EQ(r->success_count, 4u);
  EXPECT_EQ(r->failure_count, 3u);
  // The lengths of "first", "second", "third" and "umlaut": 22 bytes of source data, not of
  // compressed data.
  EXPECT_EQ(r->total_bytes, 5u + 6 + 5 + 6);
  EXPECT_EQ(*r->outcomes[0].error,
            "opening " + paths[0] + ": No such file or directory (os error 2)");
  EXPECT_EQ(*r->outcomes[5].error, "could not extract file name");
  EXPECT_EQ(*r->outcomes[6].error, "could not extract file name");
  EXPECT_EQ(r->outcomes[1].bytes, 5u);

  Json z = read_back(zip);
  EXPECT_TRUE(z["bad"].is_null());
  EXPECT_TRUE(unzip_test_passes(zip));
  // The missing first file still holds its name.
  EXPECT_EQ(names(z), (std::vector<std::string>{"IMG_0001_1.JPG", "IMG_0001_2.JPG",
                                                "IMG_0001_3.JPG", "Zoë.png"}));
  // Each entry is deflated, however small, and carries the earliest date the zip format can hold,
  // so the source's own time does not show. The mode is a regular file with rw-r--r--, and the
  // UTF-8 flag is set only for the name that is not plain ASCII.
  for (const auto& e : z["entries"]) {
    EXPECT_EQ(e["method"], 8);
    EXPECT_EQ(e["time"], Json::parse("[1980,1,1,0,0,0]"));
    EXPECT_EQ(e["mode"], 0100644);
    EXPECT_EQ(e["utf8"], e["name"] == "Zoë.png") << e.dump();
  }
  EXPECT_EQ(entry_bytes(z, "IMG_0001_2.JPG"), "second");
  // The text is compared as dumped, so the order of the keys is part of the check.
  EXPECT_EQ(zip_export_result_json(*r)["outcomes"][1].dump(),
            R"({"source_path":")" + paths[1] + R"(","bytes":5,"ok":true,"error":null})");
}

TEST_F(ZipExportTest, ASourceThatFailsMidReadLeavesNoEntryBehind) {
  fs::create_directories(dir / "a/folder.jpg");  // opens, then fails to read
  std::string big(300 * 1024, 'x');
  // The pattern repeats every 251 bytes. As 251 is prime, a block of a round size that was lost,
  // doubled or swapped would shift the pattern and show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  write_file(dir / "a/big.bin", big);
  auto r = build_zip_archive({path("a/folder.jpg"), path("a/big.bin")}, zip.string(), false, crops);
  ASSERT_TRUE(r);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(r->outcomes[0].error->rfind("reading source: Is a directory", 0), 0u)
      << *r->outcomes[0].error;
  Json z = read_back(zip);
  EXPECT_TRUE(z["bad"].is_null());
  // The folder had been opened before it failed, so its entry has to be withdrawn without harming
  // the one that follows.
  EXPECT_EQ(names(z), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(entry_bytes(z, "big.bin"), big);
}

TEST_F(ZipExportTest, EveryFileFailingLeavesAnEmptyArchiveAndFailedStatus) {
  // Failures of single files do not fail the build: it returns a result with the status "failed"
  // and a valid archive without entries.
  auto r = build_zip_archive({path("x.jpg")}, zip.string(), false, crops);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "failed");
  EXPECT_TRUE(read_back(zip)["entries"].empty());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(zip.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ZipExportTest, AnArchiveThatCannotBeFinishedKeepsTheFileThatWasThere) {
  // A regular file cannot serve as a parent folder, so creating the output folder fails. Unlike a
  // bad source, this is an error of the whole call.
  write_file(dir / "blocked", "not a folder");
  auto r = build_zip_archive({path("x.jpg")}, path("blocked/e.zip"), false, crops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "creating output directory " + path("blocked"));
  write_file(dir / "keep.zip", "old archive");
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write despite the folder's permissions, and then the expected error would never come.
  if (::access((dir / "ro").c_str(), W_OK) == 0)
    GTEST_SKIP() << "running with rights to write anywhere";
  auto r2 = build_zip_archive({path("keep.zip")}, path("ro/e.zip"), false, crops);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().outermost(), "creating zip " + path("ro/e.zip"));
}

TEST_F(ZipExportTest, RealCropsOfJpegsAreReEncodedAndEverythingElseIsCopied) {
  write_test_photo(dir / "p/turned.jpg", 80, 60);
  // The `#` makes exiftool take 6 as the raw tag value.
  testing::exiftool_write(dir / "p/turned.jpg", {"-Orientation#=6"});
  write_test_photo(dir / "p/UPPER.JPEG", 80, 60);
  write_test_photo(dir / "p/plain.png", 80, 60, testing::PhotoFormat::Png);
  write_test_photo(dir / "p/other.jfif", 80, 60);
  write_test_photo(dir / "p/tilt.jpg", 80, 60);
  // PNG bytes under a .jpg name: the extension selects the file for re-encoding, and then JPEG
  // decoding fails.
  write_test_photo(dir / "p/fake.jpg", 80, 60, testing::PhotoFormat::Png);
  write_test_photo(dir / "p/empty.jpg", 80, 60);
  // The numbers are left, top, width and height as fractions of the photo, so an 80x60 photo gives
  // 80*0.5 = 40 by 60*0.5 = 30 pixels.
  const image::PhotoCrop half{"", 0.1f, 0.1f, 0.5f, 0.5f, 0};
  for (auto name : {"turned.jpg", "UPPER.JPEG", "plain.png", "other.jfif", "fake.jpg"})
    crops[path(std::string("p/") + name)] = half;
  // The full frame with a last value as small as 0.004 does not count as a real crop, so this file
  // must be copied byte for byte.
  crops[path("p/tilt.jpg")] = {"", 0, 0, 1, 1, 0.004f};
  // Starts at 1*80 = 80, just past the last column, so no pixels are left to encode.
  crops[path("p/empty.jpg")] = {"", 1, 0, 0.5f, 1, 0};
  std::vector<std::string> paths;
  for (auto name :
       {"turned.jpg", "UPPER.JPEG", "plain.png", "other.jfif", "tilt.jpg", "fake.jpg", "empty.jpg"})
    paths.push_back(path(std::string("p/") + name));
  auto r = build_zip_archive(paths, zip.string(), false, crops);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcomes[5].error->rfind("decoding " + paths[5] + ": ", 0), 0u);
  EXPECT_EQ(r->outcomes[6].error->rfind("re-encoding cropped JPEG", 0), 0u);
  Json z = read_back(zip);
  EXPECT_EQ(names(z), (std::vector<std::string>{"turned.jpg", "UPPER.JPEG", "plain.png",
                                                "other.jfif", "tilt.jpg"}));
  // The PNG and the .jfif have a crop set and are still copied unchanged, since only .jpg and
  // .jpeg names, in either case, are re-encoded.
  for (auto name : {"plain.png", "other.jfif", "tilt.jpg"}) {
    EXPECT_EQ(entry_bytes(z, name), read_file(dir / "p" / name)) << name;
  }
  fs::create_directories(dir / "x");
  for (auto name : {"turned.jpg", "UPPER.JPEG"}) {
    std::string jpeg = entry_bytes(z, name);
    write_file(dir / "x" / name, jpeg);
    auto info = testing::decoded_info(dir / "x" / name);
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 30u);
    // The reported size is that of the re-encoded JPEG, not of the source file.
    EXPECT_EQ(r->outcomes[name == std::string("turned.jpg") ? 0 : 1].bytes, jpeg.size());
  }
  // The re-encode keeps how the photo is shown.
  EXPECT_EQ(testing::exiftool_read(dir / "x/turned.jpg", "Orientation"), "6");
  // A source without an orientation tag does not gain one.
  EXPECT_EQ(testing::exiftool_read(dir / "x/UPPER.JPEG", "Orientation"), "");
}

TEST_F(ZipExportTest, RawPhotosBringTheirSidecarsUnderTheEntryStem) {
  // Each file contains its own path, so the bytes of an entry tell which source it came from.
  for (auto f : {"a/A.NEF", "a/A.xmp", "b/A.NEF", "b/A.xmp", "c/IMG_9.CR2", "c/IMG_9.CR2.xmp",
                 "c/pic.jpg", "c/pic.xmp", "d/IMG_7.CR2", "d/IMG_7.xmp", "e/IMG_7.xmp"})
    write_file(dir / f, f);
  // Sidecars follow the name their photo got, so the second A.NEF brings A_1.xmp. Both A.xmp and
  // IMG_9.CR2.xmp styles are found, and the latter is stored as IMG_9.xmp. A JPEG brings none, so
  // c/pic.xmp stays out.
  auto r = build_zip_archive({path("a/A.NEF"), path("b/A.NEF"), path("c/IMG_9.CR2"),
                              path("c/pic.jpg"), path("e/IMG_7.xmp"), path("d/IMG_7.CR2")},
                             zip.string(), true, crops);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->success_count, 6u);
  EXPECT_EQ(r->total_bytes, 7u + 7 + 11 + 9 + 11 + 11);  // sidecars not counted
  Json z = read_back(zip);
  // IMG_7.xmp is taken by a listed file, so the raw file's sidecar is skipped.
  EXPECT_EQ(names(z), (std::vector<std::string>{"A.NEF", "A.xmp", "A_1.NEF", "A_1.xmp", "IMG_9.CR2",
                                                "IMG_9.xmp", "pic.jpg", "IMG_7.xmp", "IMG_7.CR2"}));
  EXPECT_EQ(entry_bytes(z, "A_1.xmp"), "b/A.xmp");
  EXPECT_EQ(entry_bytes(z, "IMG_9.xmp"), "c/IMG_9.CR2.xmp");
  EXPECT_EQ(entry_bytes(z, "IMG_7.xmp"), "e/IMG_7.xmp");
}

TEST(ZipExportCommand, ChecksItsArgumentsAndUsesTheStoredCrops) {
  testing::TestDb db;
  auto app = db.app();
  auto call = [&](Json args) {
    CommandContext ctx("zip_export_run", std::move(args), app);
    return cmd_zip_export_run(ctx);
  };
  // Folds success and failure into one string, so that a call which wrongly succeeds shows as "ok"
  // in the comparison.
  auto msg = [&](Json args) {
    auto r = call(std::move(args));
    return r ? std::string("ok") : r.error().outermost();
  };
  // The list and the output path are both unusable here, which fixes the order: the files are
  // checked first.
  EXPECT_EQ(msg({{"filePaths", Json::array()}, {"outputPath", " "}, {"embedMetadata", false}}),
            "no files selected");
  EXPECT_EQ(msg({{"filePaths", {"/x.jpg"}}, {"outputPath", " \t"}, {"embedMetadata", false}}),
            "output path is empty");
  EXPECT_EQ(msg({{"filePaths", {"/x.jpg"}}, {"outputPath", "/tmp/x.zip"}})
                .rfind("invalid args `embedMetadata` for command `zip_export_run`", 0),
            0u);
  const fs::path photo = db.dir() / "IMG.jpg";
  write_test_photo(photo, 64, 48);
  {
    // The inner block ends the writer's life before the command runs and needs the database
    // itself.
    auto w = db.pool().writer();
    ASSERT_TRUE(crops::set_crop(*w, photo.string(), {0, 0, 0.5f, 0.5f, 0}));
  }
  const fs::path zip = db.dir() / "z.zip";
  auto r = call(
      {{"filePaths", {photo.string()}}, {"outputPath", zip.string()}, {"embedMetadata", true}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ((*r)["status"], "success");
  EXPECT_EQ((*r)["output_path"], zip.string());
  // The stored crop covers half of a photo 64 wide, so a width of 32 shows that the command looked
  // the crop up by path. Asking for metadata is harmless when a photo has no sidecar.
  write_file(db.dir() / "out.jpg", entry_bytes(read_back(zip), "IMG.jpg"));
  EXPECT_EQ(testing::decoded_info(db.dir() / "out.jpg").width, 32u);
}

TEST_F(ZipExportTest, AWholeEntryCompressedInPiecesReadsBackIntact) {
  // Several MiB, so the entry is cut into pieces wherever more than one core runs.
  std::string data;
  // A fixed start value gives the same data in each run, and the unsigned product wraps by
  // definition. Masking to six bits leaves 64 byte values, so the data can shrink although it
  // hardly repeats.
  uint32_t s = 1;
  // The extra 5 bytes keep the length from being a multiple of a round piece size.
  while (data.size() < 3 * 1024 * 1024 + 5) {
    s = s * 1664525u + 1013904223u;
    data += static_cast<char>((s >> 24) & 0x3F);
  }
  const fs::path whole = dir / "whole.zip";
  auto staged = platform::StagedFile::create(whole);
  ASSERT_TRUE(staged);
  // The writer takes over the staged file. Each entry then goes through start, write and finish,
  // and the last `finish` completes the archive, so it has to come before reading back. The small
  // second entry shows that sizes and offsets are still right after one compressed in pieces.
  ZipWriter writer(std::move(*staged));
  ASSERT_TRUE(writer.start_entry("big.bin"));
  ASSERT_TRUE(writer.write_whole(data));
  ASSERT_TRUE(writer.finish_entry());
  ASSERT_TRUE(writer.start_entry("after.txt"));
  ASSERT_TRUE(writer.write("next"));
  ASSERT_TRUE(writer.finish_entry());
  ASSERT_TRUE(writer.finish());
  EXPECT_TRUE(unzip_test_passes(whole));
  Json listing = read_back(whole);
  EXPECT_TRUE(listing["bad"].is_null());
  EXPECT_EQ(entry_bytes(listing, "big.bin"), data);
  EXPECT_EQ(entry_bytes(listing, "after.txt"), "next");
}

}  // namespace
}  // namespace quillmar::zip_export
