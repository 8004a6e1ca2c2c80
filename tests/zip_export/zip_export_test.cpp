/*
 * Tests the zip export from the choice of entry names, through the writer and the whole build, up
 * to the command that takes JSON arguments. Most tests write source files into a temporary folder,
 * fill the fixture's crop map, call build_zip_archive and then check two things: the outcomes it
 * returns and the archive on disk. The archive is judged from outside, by Python's zipfile and by
 * unzip, so a mistake shared by writer and reader would not hide. Outcomes stand in the order of
 * the given paths, while failed sources have no entry, so an index in one list need not fit the
 * other.
 */
#include "commands/browse/zip_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>

#include "image/image.h"
#include "image/jpeg_carry.h"
#include "image/stored_pixels.h"
#include "platform/staged_file.h"
#include "platform/temp_journal.h"
#include "store/crops.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "zip_export/build_zip_archive.h"
#include "zip_export/zip_writer.h"

namespace quillmar::zip_export {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_test_photo;

// Collects what a shell command prints, in blocks of up to 4096 bytes until a read gives nothing.
// The command's exit status is dropped when the pipe closes, so a failing command shows up as
// short or empty text.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  return out;
}

// The archive as Python's zipfile reads it: one record per entry, and testzip's verdict.
Json read_back(const fs::path& zip) {
  // The script is placed between single quotes on the shell's command line, so it must keep to
  // double quotes. The upper 16 bits of the external attributes hold the Unix mode, and flag 0x800
  // marks a name stored as UTF-8. Contents travel as hex because raw bytes would not fit into
  // JSON.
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
  // The first entry of that name wins. A name that is not there marks the test as failed but lets
  // it run on with an empty string.
  for (const auto& e : listing["entries"]) {
    if (e["name"] != name) continue;
    const std::string hex = e["hex"];
    std::string out;
    // Two hex digits make one byte: "4a6f" gives "4a" and "6f", that is "Jo".
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// unzip checks the stored checksums and exits with 0 when all is well, which gives a second
// opinion beside Python's.
bool unzip_test_passes(const fs::path& zip) {
  return std::system(("unzip -tqq '" + zip.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// Keeps the order of the archive's directory, so comparing the result with a list also checks the
// order of the entries.
std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  return out;
}

// All rows share one set of used names, so their order matters: the second IMG_0001.JPG gets _1
// because the first row took the plain name. Names differing in case do not clash. In ".hidden"
// the last dot is the first character, so the suffix lands in front of it.
TEST(ZipEntryNames, NumberSuffixBeforeTheLastDotAndDupWhenAllAreTaken) {
  std::set<std::string> used;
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
  // With a.x and a_1.x to a_9999.x all taken, no number is left to try and the name falls back to
  // _dup.
  std::set<std::string> full{"a.x"};
  for (int n = 1; n <= 9999; ++n) full.insert("a_" + std::to_string(n) + ".x");
  EXPECT_EQ(unique_entry_name(full, "a.x"), "a_dup.x");
}

// The folders above `zip` do not exist at first, so an export to it must create them. `dir` has to
// stay declared before `zip`, whose initializer uses it. The crops are keyed by the full source
// path, the same text that goes into the list of paths.
struct ZipExportTest : ::testing::Test {
  testing::TempDir dir;
  fs::path zip = dir / "out/deeper/export.zip";
  std::map<std::string, image::PhotoCrop> crops;
  std::string path(const std::string& rel) { return (dir / rel).string(); }
};

// One export with four good files and three bad ones: the good ones must come out in list order,
// and the bad ones must be reported without ending the job.
TEST_F(ZipExportTest, CopiesFilesInOrderWithFixedEntryOptions) {
  write_file(dir / "a/IMG_0001.JPG", "first");
  write_file(dir / "b/IMG_0001.JPG", "second");
  write_file(dir / "c/IMG_0001.JPG", "third");
  write_file(dir / "d/Zoë.png", "umlaut");
  // The first path does not exist; the last two exist as folders but end in no usable file name,
  // which gives a different error.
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
  // Counts the source bytes of the four copied files, 22 in all, not their compressed size.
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
  // Method 8 is deflate. The time is the earliest a zip entry can hold, so it does not depend on
  // the source file's date, and 0100644 is a regular file its owner may write. The UTF-8 flag is
  // expected just for the name that is not plain ASCII.
  for (const auto& e : z["entries"]) {
    EXPECT_EQ(e["method"], 8);
    EXPECT_EQ(e["time"], Json::parse("[1980,1,1,0,0,0]"));
    EXPECT_EQ(e["mode"], 0100644);
    EXPECT_EQ(e["utf8"], e["name"] == "Zoë.png") << e.dump();
  }
  EXPECT_EQ(entry_bytes(z, "IMG_0001_2.JPG"), "second");
  // Compares the text itself, so the order of the keys and the explicit null error are checked
  // too.
  EXPECT_EQ(zip_export_result_json(*r)["outcomes"][1].dump(),
            R"({"source_path":")" + paths[1] + R"(","bytes":5,"ok":true,"error":null})");
}

// Cut at its NUL the first path would name the folder "a" and reserve the name x.jpg; refused, it
// is its own failure, takes no name and opens nothing. A list of such paths alone fails whole.
TEST_F(ZipExportTest, APathHoldingANulIsItsOwnFailureAndTakesNoName) {
  write_file(dir / "a/x.jpg", "photo");
  // The length is given because a plain C string would end at the NUL: one NUL and the six
  // characters of "/x.jpg" make 7.
  const std::string cut = path("a") + std::string("\0/x.jpg", 7);
  auto r = build_zip_archive({cut, path("a/x.jpg")}, zip.string(), false, crops);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, "partial");
  EXPECT_EQ(r->outcomes[0].source_path, cut);
  // In the message the NUL appears as a backslash and a zero, so the text stays printable and
  // shows the whole path.
  EXPECT_EQ(*r->outcomes[0].error, "path holds a NUL byte: " + path("a") + "\\0/x.jpg");
  EXPECT_TRUE(r->outcomes[1].ok);
  EXPECT_EQ(names(read_back(zip)), std::vector<std::string>{"x.jpg"});

  // Goes to the same output path as the export above, so the empty listing also shows that the
  // older archive was replaced.
  auto alone = build_zip_archive({cut}, zip.string(), false, crops);
  ASSERT_TRUE(alone) << alone.error().chain();
  EXPECT_EQ(alone->status, "failed");
  EXPECT_EQ(alone->failure_count, 1u);
  EXPECT_TRUE(names(read_back(zip)).empty());
}

// A source can fail after it was opened, which is later than a missing file does. The archive must
// then hold no trace of it, and the next file must still be stored whole.
TEST_F(ZipExportTest, ASourceThatFailsMidReadLeavesNoEntryBehind) {
  fs::create_directories(dir / "a/folder.jpg");  // opens, then fails to read
  std::string big(300 * 1024, 'x');
  // Since 251 is prime, the values run through 0 to 250 once in every 251 bytes. Unlike a run of
  // one letter, this shows bytes that changed places.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  write_file(dir / "a/big.bin", big);
  auto r = build_zip_archive({path("a/folder.jpg"), path("a/big.bin")}, zip.string(), false, crops);
  ASSERT_TRUE(r);
  // rfind with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(r->outcomes[0].error->rfind("reading source: Is a directory", 0), 0u)
      << *r->outcomes[0].error;
  Json z = read_back(zip);
  EXPECT_TRUE(z["bad"].is_null());
  EXPECT_EQ(names(z), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(entry_bytes(z, "big.bin"), big);
}

// Failing sources do not make the call itself fail: the result holds a value with status "failed",
// and a readable archive without entries is put in place.
TEST_F(ZipExportTest, EveryFileFailingLeavesAnEmptyArchiveAndFailedStatus) {
  auto r = build_zip_archive({path("x.jpg")}, zip.string(), false, crops);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "failed");
  EXPECT_TRUE(read_back(zip)["entries"].empty());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(zip.parent_path()), fs::directory_iterator()), 1);
}

// Here the archive cannot be made at all, so the call returns an error instead of outcomes. The
// first case fails on the output folder, the second on the file inside it.
TEST_F(ZipExportTest, AnArchiveThatCannotBeFinishedKeepsTheFileThatWasThere) {
  // A regular file stands where the output folder should be, so the folder cannot be created.
  write_file(dir / "blocked", "not a folder");
  auto r = build_zip_archive({path("x.jpg")}, path("blocked/e.zip"), false, crops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "creating output directory " + path("blocked"));
  write_file(dir / "keep.zip", "old archive");
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write despite the folder's mode, and then the failure expected below would not
  // happen.
  if (::access((dir / "ro").c_str(), W_OK) == 0)
    GTEST_SKIP() << "running with rights to write anywhere";
  auto r2 = build_zip_archive({path("keep.zip")}, path("ro/e.zip"), false, crops);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().outermost(), "creating zip " + path("ro/e.zip"));
}

// Seven photos cover the choice between copying and re-encoding. A crop counts for the names
// ending in .jpg or .JPEG but not for the PNG or the .jfif file, which are copied byte for byte.
// The last two take the re-encoding path and fail there, each on its own.
TEST_F(ZipExportTest, RealCropsOfJpegsAreReEncodedAndEverythingElseIsCopied) {
  write_test_photo(dir / "p/turned.jpg", 80, 60);
  testing::exiftool_write(dir / "p/turned.jpg", {"-Orientation#=6"});
  write_test_photo(dir / "p/UPPER.JPEG", 80, 60);
  write_test_photo(dir / "p/plain.png", 80, 60, testing::PhotoFormat::Png);
  write_test_photo(dir / "p/other.jfif", 80, 60);
  write_test_photo(dir / "p/tilt.jpg", 80, 60);
  write_test_photo(dir / "p/fake.jpg", 80, 60, testing::PhotoFormat::Png);
  write_test_photo(dir / "p/empty.jpg", 80, 60);
  // Half of each side: 80 by 60 pixels become 40 by 30, the size checked further down.
  const image::PhotoCrop half{"", 0.1f, 0.1f, 0.5f, 0.5f, 0};
  for (auto name : {"turned.jpg", "UPPER.JPEG", "plain.png", "other.jfif", "fake.jpg"})
    crops[path(std::string("p/") + name)] = half;
  // The whole frame with a tilt of 0.004 is too little to count as a crop, so the file is copied
  // unchanged.
  crops[path("p/tilt.jpg")] = {"", 0, 0, 1, 1, 0.004f};
  // Starts at the right edge, so no pixels are left to encode.
  crops[path("p/empty.jpg")] = {"", 1, 0, 0.5f, 1, 0};
  std::vector<std::string> paths;
  for (auto name :
       {"turned.jpg", "UPPER.JPEG", "plain.png", "other.jfif", "tilt.jpg", "fake.jpg", "empty.jpg"})
    paths.push_back(path(std::string("p/") + name));
  auto r = build_zip_archive(paths, zip.string(), false, crops);
  ASSERT_TRUE(r);
  // fake.jpg holds PNG data under a JPEG name, and decoding goes by the name, so it fails instead
  // of being copied.
  EXPECT_EQ(r->outcomes[5].error->rfind("decoding " + paths[5] + ": ", 0), 0u);
  EXPECT_EQ(r->outcomes[6].error->rfind("re-encoding cropped JPEG", 0), 0u);
  Json z = read_back(zip);
  EXPECT_EQ(names(z), (std::vector<std::string>{"turned.jpg", "UPPER.JPEG", "plain.png",
                                                "other.jfif", "tilt.jpg"}));
  for (auto name : {"plain.png", "other.jfif", "tilt.jpg"}) {
    EXPECT_EQ(entry_bytes(z, name), read_file(dir / "p" / name)) << name;
  }
  fs::create_directories(dir / "x");
  // The entries are written out again because the size and tag helpers used here work on files.
  for (auto name : {"turned.jpg", "UPPER.JPEG"}) {
    std::string jpeg = entry_bytes(z, name);
    write_file(dir / "x" / name, jpeg);
    auto info = testing::decoded_info(dir / "x" / name);
    // turned.jpg has the same size as UPPER.JPEG: its Orientation tag does not swap the sides
    // here.
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 30u);
    // For a re-encoded photo the outcome reports the size of the new JPEG, not of the source. The
    // two names stand at positions 0 and 1 of the list.
    EXPECT_EQ(r->outcomes[name == std::string("turned.jpg") ? 0 : 1].bytes, jpeg.size());
  }
  // The re-encode keeps how the photo is shown, behind the JFIF header that leads each one.
  EXPECT_EQ(testing::exiftool_read(dir / "x/turned.jpg", "Orientation"), "6");
  // A source without the tag must not gain one; the reader gives an empty string for a missing
  // tag.
  EXPECT_EQ(testing::exiftool_read(dir / "x/UPPER.JPEG", "Orientation"), "");
  EXPECT_EQ(testing::jpeg_head_markers(entry_bytes(z, "turned.jpg"), 4),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "APP1 Exif", "DQT"}));
  EXPECT_EQ(testing::jpeg_head_markers(entry_bytes(z, "UPPER.JPEG"), 3),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "DQT"}));
}

// Builds the expected JPEG with the image library's own steps and wants the archive entry to match
// it byte for byte, for crops at awkward edges and angles.
TEST_F(ZipExportTest, ACroppedEntryIsTheRenderersCutOfTheWholeFrame) {
  // Odd sizes, so that the cut's rounding lands on every side of a pixel.
  write_test_photo(dir / "p/a.jpg", 203, 151, testing::PhotoFormat::Jpeg, 90);
  testing::exiftool_write(dir / "p/a.jpg", {"-Orientation#=8"});
  const std::string source = path("p/a.jpg");
  struct Case {
    const char* what;
    image::PhotoCrop crop;
  };
  // On 203 by 151 pixels, 0.337 begins at about 68.4 and 0.337 + 0.663 ends right at the edge; 0.8
  // + 0.7 runs past it; 0.001 is about a fifth of a pixel and must still give a picture. The tilts
  // 0.009 and -3.5 lie on both sides of the point where straightening starts.
  const Case cases[] = {
      {"inner rectangle", {"", 0.1f, 0.2f, 0.5f, 0.6f, 0}},
      {"rounding up at the far edge", {"", 0.337f, 0.651f, 0.663f, 0.349f, 0}},
      {"wider than what is left", {"", 0.8f, 0.9f, 0.7f, 0.7f, 0}},
      {"one pixel", {"", 0.5f, 0.5f, 0.001f, 0.001f, 0}},
      {"left edge only", {"", 0, 0, 0.3f, 1, 0}},
      {"turned by a hair under the threshold", {"", 0.1f, 0.1f, 0.8f, 0.8f, 0.009f}},
      {"straightened", {"", 0.1f, 0.1f, 0.8f, 0.8f, -3.5f}},
  };
  // The frame is decoded once, and its stored pixels serve all the cases.
  auto frame = image::decode_image_file_as(source, "jpeg", 0);
  ASSERT_TRUE(frame);
  auto pixels = image::stored_pixels(*frame);
  ASSERT_TRUE(pixels);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the crop of the round before, so one crop is in force at a time.
    crops[source] = c.crop;
    auto r = build_zip_archive({source}, zip.string(), false, crops);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->success_count, 1u) << *r->outcomes[0].error;
    // Quality 92 and the carried look must match what the export uses, or the bytes would differ
    // even with the right cut.
    auto want = image::encode_jpeg_carrying(image::render_crop(*pixels, c.crop), 92,
                                            image::read_carried_look(source));
    ASSERT_TRUE(want);
    // Comparing inside EXPECT_TRUE keeps the binary data out of a failure message.
    EXPECT_TRUE(entry_bytes(read_back(zip), "a.jpg") == *want);
  }
}

TEST_F(ZipExportTest, RawPhotosBringTheirSidecarsUnderTheEntryStem) {
  // Each file holds its own relative path as content, so an entry's bytes tell which source it
  // came from. Sidecars appear in both forms, A.xmp beside A.NEF and IMG_9.CR2.xmp beside
  // IMG_9.CR2, and pic.xmp stands beside a JPEG, which must not bring it along.
  for (auto f : {"a/A.NEF", "a/A.xmp", "b/A.NEF", "b/A.xmp", "c/IMG_9.CR2", "c/IMG_9.CR2.xmp",
                 "c/pic.jpg", "c/pic.xmp", "d/IMG_7.CR2", "d/IMG_7.xmp", "e/IMG_7.xmp"})
    write_file(dir / f, f);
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
  // The sidecar follows the name its photo got in the archive: the second A.NEF is stored as
  // A_1.NEF, so b/A.xmp becomes A_1.xmp. In the same way IMG_9.CR2.xmp is stored as IMG_9.xmp.
  EXPECT_EQ(entry_bytes(z, "A_1.xmp"), "b/A.xmp");
  EXPECT_EQ(entry_bytes(z, "IMG_9.xmp"), "c/IMG_9.CR2.xmp");
  EXPECT_EQ(entry_bytes(z, "IMG_7.xmp"), "e/IMG_7.xmp");
}

// Enters through the command, so this also covers the reading of the JSON arguments and the crops
// kept in the database, which the other tests pass in by hand.
TEST(ZipExportCommand, ChecksItsArgumentsAndUsesTheStoredCrops) {
  testing::TestDb db;
  auto app = db.app();
  auto call = [&](Json args) {
    commands::CommandContext ctx("zip_export_run", std::move(args), app);
    return commands::cmd_zip_export_run(ctx);
  };
  // Reduces a call to one string: "ok", or the outermost error text.
  auto msg = [&](Json args) {
    auto r = call(std::move(args));
    return r ? std::string("ok") : r.error().outermost();
  };
  // Both the list and the output path are unusable here, and the list is the one reported, which
  // fixes the order of the checks.
  EXPECT_EQ(msg({{"filePaths", Json::array()}, {"outputPath", " "}, {"embedMetadata", false}}),
            "no files selected");
  // A path of blanks and tabs counts as empty.
  EXPECT_EQ(msg({{"filePaths", {"/x.jpg"}}, {"outputPath", " \t"}, {"embedMetadata", false}}),
            "output path is empty");
  // A missing argument is refused before any work starts, and the message names both the argument
  // and the command.
  EXPECT_EQ(msg({{"filePaths", {"/x.jpg"}}, {"outputPath", "/tmp/x.zip"}})
                .rfind("invalid args `embedMetadata` for command `zip_export_run`", 0),
            0u);
  const fs::path photo = db.dir() / "IMG.jpg";
  write_test_photo(photo, 64, 48);
  {
    // The block ends the writer's life before the command runs and needs the database itself.
    auto w = db.pool().writer();
    ASSERT_TRUE(store::set_crop(*w, photo.string(), {0, 0, 0.5f, 0.5f, 0}));
  }
  const fs::path zip = db.dir() / "z.zip";
  auto r = call(
      {{"filePaths", {photo.string()}}, {"outputPath", zip.string()}, {"embedMetadata", true}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ((*r)["status"], "success");
  EXPECT_EQ((*r)["output_path"], zip.string());
  write_file(db.dir() / "out.jpg", entry_bytes(read_back(zip), "IMG.jpg"));
  // Half of 64 is 32, so the stored crop was found and applied; a plain copy would still be 64
  // wide.
  EXPECT_EQ(testing::decoded_info(db.dir() / "out.jpg").width, 32u);
}

// Drives the writer directly: start_entry, then the data, then finish_entry for each entry, and
// finish once at the end.
TEST_F(ZipExportTest, AWholeEntryCompressedInPiecesReadsBackIntact) {
  // Several MiB, so the entry is cut into pieces wherever more than one core runs.
  std::string data;
  uint32_t s = 1;
  while (data.size() < 3 * 1024 * 1024 + 5) {
    // The unsigned product wraps around, which is well defined, so the data is the same in each
    // run. Masking with 0x3F leaves 64 values, so deflate can shrink it.
    s = s * 1664525u + 1013904223u;
    data += static_cast<char>((s >> 24) & 0x3F);
  }
  const fs::path whole = dir / "whole.zip";
  auto staged = platform::StagedFile::create(whole);
  ASSERT_TRUE(staged);
  // The writer takes over the staged file, so `staged` must not be used after this.
  ZipWriter writer(std::move(*staged));
  ASSERT_TRUE(writer.start_entry("big.bin"));
  ASSERT_TRUE(writer.write_whole(data));
  ASSERT_TRUE(writer.finish_entry());
  // A second, small entry shows that the writer is back in order after the large one; a wrong size
  // or offset would spoil it.
  ASSERT_TRUE(writer.start_entry("after.txt"));
  ASSERT_TRUE(writer.write("next"));
  ASSERT_TRUE(writer.finish_entry());
  // The archive is read after this call, since a zip needs its closing directory before readers
  // can open it.
  ASSERT_TRUE(writer.finish());
  EXPECT_TRUE(unzip_test_passes(whole));
  Json listing = read_back(whole);
  EXPECT_TRUE(listing["bad"].is_null());
  EXPECT_EQ(entry_bytes(listing, "big.bin"), data);
  EXPECT_EQ(entry_bytes(listing, "after.txt"), "next");
}

// Bytes that deflate a little: noise over a small alphabet.
std::string noise(size_t size, uint32_t seed) {
  // The same seed gives the same bytes on each run, and 23 letters need about 4.5 bits each, so
  // there is something to compress.
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>('a' + rng() % 23);
  return out;
}

// Thread count and piece size must not change what a reader gets. Three exports of the same 30
// paths are compared: with equal piece sizes the files must match byte for byte, while another
// piece size may change the compressed form but not names, order, contents or outcomes.
TEST_F(ZipExportTest, ManyPiecesInFlightMakeTheArchiveOfOneThread) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    const fs::path p = dir / fmt::format("p/IMG_{:02}.jpg", i);
    // Sizes grow from 320 by 240 to 2080 by 1560, so the jobs take unequal time and have a chance
    // to finish out of order.
    write_test_photo(p, 320 + 160 * i, 240 + 120 * i, testing::PhotoFormat::Jpeg, 100);
    paths.push_back(p.string());
    // Photos 0, 3, 6 and 9 are cropped, and number 3 is also tilted, so copied and re-encoded
    // entries are mixed.
    if (i % 3 == 0) crops[p.string()] = {"", 0.1f, 0.05f, 0.7f, 0.8f, i == 3 ? 4.0f : 0.0f};
  }
  for (int i = 0; i < 14; ++i) {
    // Each data name occurs in both folders: i = 6 makes r/data_6.bin and i = 13 makes
    // q/data_6.bin, which must get a suffix.
    const fs::path p = dir / fmt::format("{}/data_{}.bin", i % 2 ? "q" : "r", i % 7);
    write_file(p, noise(size_t(40'000) * (i + 1) + size_t(i), i));  // up to 14 pieces
    paths.push_back(p.string());
  }
  write_file(dir / "raw/IMG_5.CR2", noise(150'000, 99));
  write_file(dir / "raw/IMG_5.xmp", "<x:xmpmeta/>");
  paths.push_back(path("raw/IMG_5.CR2"));
  paths.push_back(path("raw/missing.jpg"));
  paths.push_back(path("p/IMG_01.jpg"));  // again: a suffixed name
  write_file(dir / "p/empty.txt", "");
  paths.push_back(path("p/empty.txt"));
  // Photos take positions 0 to 11 and data files 12 to 25, followed by the raw file at 26, the
  // missing one at 27, the repeated photo at 28 and the empty file at 29. The indexes below rely
  // on this.
  ASSERT_EQ(paths.size(), 30u);

  // Uses EXPECT, because ASSERT returns without a value and so cannot stand in a lambda that
  // returns one.
  auto build = [&](const std::string& name, PipelineOptions options) {
    const fs::path out = dir / name;
    auto r = build_zip_archive(paths, out.string(), true, crops, options);
    EXPECT_TRUE(r) << r.error().chain();
    return std::make_pair(out, r ? zip_export_result_json(*r)["outcomes"] : Json());
  };
  auto [wide, wide_result] = build("wide.zip", {16, 32 * 1024});
  auto [narrow, narrow_result] = build("narrow.zip", {1, 32 * 1024});
  auto [serial, serial_result] = build("serial.zip", {1, size_t(1) << 20});

  EXPECT_TRUE(unzip_test_passes(wide));
  EXPECT_EQ(read_file(wide), read_file(narrow)) << "the thread count changed the archive";
  EXPECT_EQ(wide_result, serial_result);
  EXPECT_EQ(narrow_result, serial_result);
  EXPECT_EQ(wide_result[27]["error"],
            "opening " + paths[27] + ": No such file or directory (os error 2)");

  Json got = read_back(wide);
  Json want = read_back(serial);
  EXPECT_TRUE(got["bad"].is_null());
  ASSERT_EQ(names(got), names(want));
  EXPECT_EQ(names(got).size(), 30u);  // 29 files, the sidecar, no entry for the missing one
  // The 26 photos and data files fill positions 0 to 25 and the raw file 26. Its sidecar comes
  // straight after it, and the missing file leaves no gap.
  EXPECT_EQ(names(got)[27], "IMG_5.xmp");
  EXPECT_EQ(names(got)[28], "IMG_01_1.jpg");
  for (size_t i = 0; i < got["entries"].size(); ++i) {
    EXPECT_EQ(got["entries"][i]["method"], 8) << got["entries"][i]["name"];
    EXPECT_EQ(got["entries"][i]["hex"], want["entries"][i]["hex"]) << got["entries"][i]["name"];
  }
  // r/data_6.bin comes earlier in the list than its namesake in q, so it keeps the plain name.
  EXPECT_EQ(entry_bytes(got, "data_6.bin"), read_file(dir / "r/data_6.bin"));
}

// On Linux a backslash is an ordinary character in a file name, but some unpackers take it for a
// folder separator. The second file already bears the name the first one is turned into, so the
// clash must be settled after the replacement.
TEST_F(ZipExportTest, BackslashesInAFileNameBecomeUnderscores) {
  write_file(dir / "p/..\\..\\evil.jpg", "evil");
  write_file(dir / "p/.._.._evil.jpg", "plain");
  auto r = build_zip_archive({path("p/..\\..\\evil.jpg"), path("p/.._.._evil.jpg")}, zip.string(),
                             false, crops);
  ASSERT_TRUE(r) << r.error().chain();
  Json z = read_back(zip);
  EXPECT_EQ(names(z), (std::vector<std::string>{".._.._evil.jpg", ".._.._evil_1.jpg"}));
  // The file listed first holds the plain name.
  EXPECT_EQ(entry_bytes(z, ".._.._evil.jpg"), "evil");
}

TEST_F(ZipExportTest, AStagedArchiveLeftByAKillGoesWithTheNextExport) {
  // Set before the fork, so that the child notes its staged file in the same journal.
  platform::use_temp_journal(dir / "journal");
  write_file(dir / "a.jpg", "photo");
  fs::create_directories(zip.parent_path());
  // The child kills itself with a half-written archive open. SIGKILL runs no destructors, so
  // nothing tidies up the staged file.
  pid_t child = ::fork();
  if (child == 0) {
    auto staged = platform::StagedFile::create(zip);
    if (staged) (void)staged->write(std::string("PK\x03\x04 half an archive"));
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  // Waiting comes first: after it the child is dead and its file is in its final state. The signal
  // check rules out an ordinary exit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(zip.parent_path())) left.push_back(e.path());
  // What is left is a single file under a temporary name; the archive's real name was not taken.
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(platform::is_temp_name(left[0].filename().native()));
  // Files of that name that no journal lists, or that a running export is writing, stay.
  const fs::path foreign = zip.parent_path() / ".quillmar-00000000deadbeef-1.part";
  write_file(foreign, "someone else's");
  // This name is made by the test's own process, which is still alive, unlike the one behind the
  // file left over above.
  const fs::path fresh = platform::temp_path_in(zip.parent_path());
  write_file(fresh, "PK\x03\x04");

  auto r = build_zip_archive({path("a.jpg")}, zip.string(), false, crops);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(unzip_test_passes(zip));
  // The setting would outlast this test, while the folder it points to goes away with the fixture.
  platform::use_temp_journal({});
}

TEST_F(ZipExportTest, AnOutputPathThatCannotBeCreatedEndsTheJobBeforeAnyPhotoIsRead) {
  // A photo that would fail to decode: any read of it would show as an inotify event.
  write_file(dir / "p/broken.jpg", "not a jpeg at all");
  // The crop means this photo would have to be decoded, while plain.bin would just be copied, so
  // both ways of reading a source are watched.
  crops[path("p/broken.jpg")] = {"", 0.1f, 0.1f, 0.5f, 0.5f, 0};
  write_file(dir / "p/plain.bin", "bytes");
  fs::create_directories(dir / "taken.zip");
  // The first path is an existing folder and the second ends in a slash, so neither can become a
  // file.
  for (const std::string& out : {path("taken.zip"), path("new/parent/")}) {
    SCOPED_TRACE(out);
    // Without IN_NONBLOCK the read below would wait forever in the good case, where no event
    // arrives.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watching the folder also reports opens and reads of the files in it.
    ASSERT_GE(::inotify_add_watch(watch, path("p").c_str(), IN_OPEN | IN_ACCESS), 0);
    auto r = build_zip_archive({path("p/broken.jpg"), path("p/plain.bin")}, out, false, crops);
    char events[4096];
    // Read before the assertions, and the watch is closed right after, so a failing check does not
    // leave the descriptor open.
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "creating zip " + out);
    EXPECT_EQ(r.error().chain(), "creating zip " + out + ": Is a directory (os error 21)");
    EXPECT_LT(got, 0) << "a photo was opened";
  }
  // Nothing was written beside the folders.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new/parent"), fs::directory_iterator()), 0);
  // The three are p, taken.zip and new. The parent of the second path was created, but it stays
  // empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace quillmar::zip_export
