/*
 * Runs the photo scan and listing commands on real files and checks their JSON answers together
 * with the rows left in job_photos. The fingerprint and extension rules are pinned first, on their
 * own, because the scan tests use job_photo_fingerprint to work out the hashes they expect. The
 * fixture lays out one job and one folder tree. Within a test each scan meets the rows left by the
 * scan before it, so the order of calls decides whether a file counts as inserted or already
 * present. In the full answers compared here, total_seen is the sum of inserted, present,
 * unsupported and failed files.
 */
#include "commands/browse/job_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "processing/job_photos.h"
#include "processing/photo_files.h"
#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Pins the fingerprint text: sixteen hex digits, a dash, then the file size in hex. The two
// literals are fixed expectations, so a change of the hash shows up here even though other tests
// compute both sides with the same function.
TEST(JobPhotoFingerprint, Vectors) {
  testing::TempDir tmp;
  write_file(tmp / "empty", "");
  write_file(tmp / "abc", "abc");
  EXPECT_EQ(*job_photo_fingerprint((tmp / "empty").string()), "af63bd4c8601b7df-0");
  EXPECT_EQ(*job_photo_fingerprint((tmp / "abc").string()), "fc17b883ee074f58-3");

  // Only the first 64 KiB and the size count.
  std::string prefix(65536, '\0');
  // The cast wraps, so the bytes run 3, 10, 17 and on through values above 127, which makes the
  // hash depend on how bytes are widened.
  for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<char>(i * 7 + 3);
  // Both files are 65537 bytes long and differ only in the last byte, which lies just past the
  // hashed prefix.
  write_file(tmp / "big1", prefix + "x");
  write_file(tmp / "big2", prefix + "y");
  uint64_t h = 0xcbf29ce484222325ull;
  // A separate copy of the calculation: xor a byte in, then multiply. The bytes must be unsigned,
  // since a negative char would be sign-extended and flip the upper bits of h.
  for (unsigned char c : prefix) h = (h ^ c) * 0x100000001b3ull;
  // The size goes in as one number in a single further step, not byte by byte.
  h = (h ^ 65537u) * 0x100000001b3ull;
  // The size 65537 is 0x10001, hence the suffix.
  EXPECT_EQ(*job_photo_fingerprint((tmp / "big1").string()), fmt::format("{:016x}-10001", h));
  EXPECT_EQ(*job_photo_fingerprint((tmp / "big2").string()),
            *job_photo_fingerprint((tmp / "big1").string()));
  EXPECT_FALSE(job_photo_fingerprint((tmp / "none").string()));

  // The cheap check a re-scan makes of a held file fails exactly where the fingerprint does.
  fs::create_directory(tmp / "folder.jpg");
  // Covers an empty, a short and a long file, a missing path and a directory with a photo's
  // extension. Only success or failure is compared, so the two functions may word their errors
  // differently.
  for (const char* name : {"empty", "abc", "big1", "none", "folder.jpg"}) {
    const std::string path = (tmp / name).string();
    EXPECT_EQ(check_fingerprint_readable(path).has_value(), job_photo_fingerprint(path).has_value())
        << name;
  }
}

TEST(PhotoExtension, FileNameRule) {
  EXPECT_EQ(photo_extension("IMG.JPG"), "jpg");
  // Only the text after the last dot counts.
  EXPECT_EQ(photo_extension("a.tar.CR2"), "cr2");
  // A dot at the very start does not open an extension.
  EXPECT_EQ(photo_extension(".jpg"), "");
  EXPECT_EQ(photo_extension("noext"), "");
  EXPECT_EQ(photo_extension(".."), "");
  EXPECT_EQ(photo_extension("x.\xC3\x89"), "\xC3\x89");  // only A-Z are lowered
}

class JobScanTest : public testing::CatalogFixture {
 protected:
  // The organization goes in before the job that refers to it. The tree holds four regular files
  // at the top, two of them photos, and two more photos below; the expected counts add up from
  // these numbers.
  void SetUp() override {
    exec("INSERT INTO organizations (id, name) VALUES (1, 'League')");
    exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (7, 'J7', 'Day', 1)");
    root = dir() / "shoot";
    write_file(root / "a.jpg", "jpeg a");
    write_file(root / "B.CR2", "raw b");
    write_file(root / "notes.txt", "text");
    write_file(root / "clip.MOV", "movie");
    write_file(root / "sub" / "c.png", "png c");
    write_file(root / "sub" / "deeper" / "d.nef", "raw d");
    // The link points back to its own ancestor, so a walk that followed it would meet the same
    // files again under ever longer paths.
    fs::create_directory_symlink(root, root / "sub" / "loop");  // never followed
    fs::create_symlink(root / "a.jpg", root / "link.jpg");      // links are not files
  }
  // A failed call is recorded as a test failure and yields a null Json, so the caller can go on
  // without reading a result that is not there.
  Json scan_folder(const fs::path& folder, bool recursive, int64_t job = 7) {
    auto r = call(commands::cmd_processing_scan_folder, "processing_scan_folder",
                  {{"jobId", job}, {"folder", folder.string()}, {"recursive", recursive}});
    EXPECT_TRUE(r) << r.error().outermost();
    return r ? *r : Json();
  }
  fs::path root;
};

TEST_F(JobScanTest, FolderScanCountsAndASecondScanInsertsNothing) {
  Json flat = scan_folder(root, false);
  // a.jpg and B.CR2 are inserted, notes.txt and clip.MOV are unsupported, and link.jpg is in none
  // of the counts. Comparing dumps also fixes the key order of the answer.
  EXPECT_EQ(flat.dump(), Json({{"root", root.string()},
                               {"total_seen", 4},
                               {"inserted", 2},
                               {"already_present", 0},
                               {"skipped_unsupported", 2},
                               {"hash_errors", Json::array()}})
                             .dump());
  // The same four files plus c.png and d.nef make 6: two new rows, two held from the flat scan,
  // two unsupported.
  Json deep = scan_folder(root, true);
  EXPECT_EQ(deep["total_seen"], 6);
  EXPECT_EQ(deep["inserted"], 2);
  EXPECT_EQ(deep["already_present"], 2);
  EXPECT_EQ(deep["skipped_unsupported"], 2);
  Json again = scan_folder(root, true);
  EXPECT_EQ(again["inserted"], 0);
  EXPECT_EQ(again["already_present"], 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE job_id = 7 AND status = 'pending'"), 4);

  // find_job_photo answers in two layers: the outer one says whether the query worked, the inner
  // one whether a row exists. Both must hold before the row is read.
  auto w = pool().writer();
  auto row = find_job_photo(*w, 7, (root / "sub" / "c.png").string());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->file_hash, *job_photo_fingerprint((root / "sub" / "c.png").string()));
  EXPECT_FALSE((*row)->detected_subject_id);
  EXPECT_FALSE(*find_job_photo(*w, 7, root.string() + "//a.jpg"));  // exact text only
}

// A re-scan fingerprints only what the job lacks; its answer and rows are the ones a full
// look-up of every fingerprinted file gives.
TEST_F(JobScanTest, ReScanAfterChangesAnswersAsAFullLookUp) {
  scan_folder(root, true);
  const std::string a = (root / "a.jpg").string(), c = (root / "sub" / "c.png").string();
  const std::string fresh = (root / "sub" / "new.jpg").string();
  // Taken before the file is overwritten, as afterwards the old fingerprint could no longer be
  // computed.
  const std::string a_print = *job_photo_fingerprint(a);
  write_file(a, "content changed since the first scan");
  write_file(fresh, "a new photo");
  write_file(root / "odd\xFF.jpg", "x");
  // With its row gone, c.png must be inserted again although the file itself did not change.
  ASSERT_TRUE(pool().writer()->exec_params("DELETE FROM job_photos WHERE file_path = ?1", c));

  Json again = scan_folder(root, true);
  // The 8 files are the six of the tree plus new.jpg and the odd name. c.png and new.jpg are
  // inserted, a.jpg, B.CR2 and d.nef are present, two are unsupported, and the odd name fails,
  // with its bad byte shown as U+FFFD.
  EXPECT_EQ(again.dump(), Json({{"root", root.string()},
                                {"total_seen", 8},
                                {"inserted", 2},
                                {"already_present", 3},
                                {"skipped_unsupported", 2},
                                {"hash_errors", {root.string() + "/odd\xEF\xBF\xBD.jpg"}}})
                              .dump());
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_photos WHERE job_id = 7"), 5);
  auto w = pool().writer();
  const std::pair<std::string, std::string> rows[] = {
      {a, a_print},  // a held row keeps its fingerprint
      {c, *job_photo_fingerprint(c)},
      {fresh, *job_photo_fingerprint(fresh)}};
  for (const auto& [path, print] : rows) {
    auto row = find_job_photo(*w, 7, path);
    ASSERT_TRUE(row && *row) << path;
    EXPECT_EQ((*row)->file_hash, print) << path;
  }
}

TEST_F(JobScanTest, PathScanTakesFilesAsPassed) {
  const std::string a = (root / "a.jpg").string();
  auto r = call(commands::cmd_processing_scan_paths, "processing_scan_paths",
                {{"jobId", 7},
                 {"paths",
                  {a, a, (root / "sub").string(), (root / "gone.jpg").string(),
                   (root / "notes.txt").string(), root.string() + "//a.jpg"}}});
  ASSERT_TRUE(r) << r.error().outermost();
  // The root text counts all six entries, but the folder and the missing file are not seen, which
  // leaves 4. The second a.jpg is already present by the time it is reached, while the spelling
  // with two slashes is a different text and gets a row of its own.
  EXPECT_EQ(r->dump(), Json({{"root", "(selection of 6 files)"},
                             {"total_seen", 4},
                             {"inserted", 2},
                             {"already_present", 1},
                             {"skipped_unsupported", 1},
                             {"hash_errors", Json::array()}})
                           .dump());
  auto empty = call(cmd_processing_scan_paths, "processing_scan_paths",
                    {{"jobId", 7}, {"paths", Json::array()}});
  EXPECT_EQ((*empty)["root"], "(selection of 0 files)");
  EXPECT_EQ((*empty)["total_seen"], 0);
}

TEST_F(JobScanTest, UnreadableFilesAndMissingJobs) {
  if (::geteuid() != 0) {  // root reads whatever the mode says
    ::chmod((root / "a.jpg").c_str(), 0);
    // In the flat scan a.jpg fails and B.CR2 is still inserted, so one bad file does not stop the
    // rest.
    Json r = scan_folder(root, false);
    EXPECT_EQ(r["hash_errors"], Json::array({(root / "a.jpg").string()}));
    EXPECT_EQ(r["inserted"], 1);
    // A held file that can no longer be read is a fingerprint failure, not present.
    ::chmod((root / "a.jpg").c_str(), 0644);
    // Readable again, a.jpg now gets its row. Both photos must be held before the next step takes
    // the read right from B.CR2.
    scan_folder(root, false);
    ::chmod((root / "B.CR2").c_str(), 0);
    Json held = scan_folder(root, false);
    EXPECT_EQ(held["hash_errors"], Json::array({(root / "B.CR2").string()}));
    EXPECT_EQ(held["already_present"], 1);
  }
  // A path that is not valid UTF-8 is an error, not a stored path that names no file.
  write_file(root / "odd" / "bad\xFF.jpg", "x");
  Json odd = scan_folder(root / "odd", false);
  EXPECT_EQ(odd["hash_errors"], Json::array({(root / "odd").string() + "/bad\xEF\xBF\xBD.jpg"}));
  EXPECT_EQ(odd["inserted"], 0);

  // No job 99: nothing pending answers a result, something pending the database's error.
  Json none = scan_folder(root / "missing", true, 99);
  EXPECT_EQ(none["total_seen"], 0);
  // Called directly because scan_folder expects success. The folder has photos to insert, and it
  // is the insert that runs into the absent job.
  auto r = call(commands::cmd_processing_scan_folder, "processing_scan_folder",
                {{"jobId", 99}, {"folder", root.string()}, {"recursive", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "FOREIGN KEY constraint failed");
}

TEST_F(JobScanTest, RowMappingRefusesAWrongStorageType) {
  // SQLite can store text in a numeric column when the text does not convert to a number, so the
  // row goes in and the refusal has to come from the reading side.
  exec(
      "INSERT INTO job_photos (id, job_id, file_path, match_confidence) VALUES (5, 7, '/x.jpg', "
      "'high')");
  {
    auto w = pool().writer();
    auto row = get_job_photo(*w, 5);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().outermost(),
              "Invalid column type Text at index: 5, name: match_confidence");
  }
  exec("UPDATE job_photos SET match_confidence = 1 WHERE id = 5");
  auto w = pool().writer();
  auto fixed = get_job_photo(*w, 5);
  ASSERT_TRUE(fixed && *fixed);
  EXPECT_EQ((*fixed)->match_confidence, 1.0);
  EXPECT_EQ((*fixed)->status, "pending");
  // No row with id 6 is a successful query with an empty answer, not an error.
  EXPECT_FALSE(*get_job_photo(*w, 6));
}

TEST_F(JobScanTest, ListPhotosWithCaptureTimesInUtc) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  const fs::path shots = dir() / "shots";
  testing::write_test_photo(shots / "IMG_1.JPG", 64, 48);
  testing::write_test_photo(shots / "inner" / "IMG_2.jpg", 64, 48);
  write_file(shots / "old.cr2", "raw");
  write_file(shots / "skip.txt", "x");
  testing::exiftool_write(shots / "IMG_1.JPG", {"-DateTimeOriginal=2024:05:06 07:08:09"});
  // One day before 1970, for both the access and the modification time.
  struct timespec old[2] = {{-86400, 0}, {-86400, 0}};
  ::utimensat(AT_FDCWD, (shots / "old.cr2").c_str(), old, 0);

  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // The capture text has no zone. Read as New York time, four hours behind UTC in May, it would
  // come out 14400 seconds later than the value expected below.
  auto flat = call(commands::cmd_browse_list_photos, "browse_list_photos",
                   {{"folder", shots.string()}, {"recursive", false}});
  // The zone is put back before the first assertion, since a failing ASSERT leaves the function
  // and later tests would run in the wrong zone.
  if (saved)
    ::setenv("TZ", keep.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->size(), 2u);
  for (auto& e : *flat) {
    if (e["file_name"] == "IMG_1.JPG") {
      std::vector<std::string> keys;
      for (auto& [k, v] : e.items()) keys.push_back(k);
      // The keys are compared as a list, so their order is part of the answer.
      EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "file_name", "file_size",
                                                "modified_at", "capture_at", "kind", "extension"}));
      EXPECT_EQ(e["capture_at"], 1714979289);  // 2024-05-06T07:08:09Z
      EXPECT_EQ(e["kind"], "direct");
      EXPECT_EQ(e["extension"], "jpg");
      EXPECT_EQ(e["file_size"], fs::file_size(shots / "IMG_1.JPG"));
      EXPECT_TRUE(e["modified_at"].is_number_integer());
    } else {
      EXPECT_EQ(e["file_name"], "old.cr2");
      EXPECT_EQ(e["kind"], "raw");
      // A time before 1970 is answered as null rather than as a negative number.
      EXPECT_TRUE(e["modified_at"].is_null());
      EXPECT_TRUE(e["capture_at"].is_null());
    }
  }
  auto deep = call(cmd_browse_list_photos, "browse_list_photos",
                   {{"folder", shots.string()}, {"recursive", true}});
  EXPECT_EQ(deep->size(), 3u);
  // A path that names a file instead of a folder lists just that file.
  auto one = call(cmd_browse_list_photos, "browse_list_photos",
                  {{"folder", (shots / "old.cr2").string()}, {"recursive", false}});
  EXPECT_EQ(one->size(), 1u);
  auto none = call(cmd_browse_list_photos, "browse_list_photos",
                   {{"folder", (shots / "nowhere").string()}, {"recursive", true}});
  EXPECT_EQ(*none, Json::array());
}

}  // namespace
}  // namespace quillmar::processing
