/*
 * Runs the folder indexing commands, and the sweep functions beneath them, on real photos with the
 * installed ExifTool, then checks both the returned counts and the rows left in the database. The
 * fixture lays out one small tree: two JPEGs, one of them in a subfolder, a .dng whose values sit
 * in a sidecar, and a text file, so a full run scans three photos. Tests go through the command
 * layer or call the processing functions directly, and capture log lines where a failure shows up
 * as a message. Without ExifTool the tests are skipped.
 */
#include "commands/metadata/folder_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "commands/metadata/index_commands.h"
#include "commands/metadata/index_search.h"
#include "core/log.h"
#include "exif/exiftool_pool.h"
#include "platform/process.h"
#include "processing/folder_index.h"
#include "processing/indexer_sweep.h"
#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::indexer {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

// Log lines of one target, kept while the test runs.
struct Logged {
  // Guards lines: the sink locks it for each append and messages() locks it while copying, so
  // logging from another thread cannot race with a read.
  std::mutex mutex;
  std::vector<std::pair<log::Level, std::string>> lines;
  Logged() {
    log::init("info", "never");
    // The sink captures this, so the object must stay in place while it is registered; the
    // destructor clears the sink before the members it writes to are destroyed.
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      if (target != "quillmar_desktop_lib::commands::indexer") return;
      std::lock_guard lock(mutex);
      lines.emplace_back(level, std::string(message));
    });
  }
  ~Logged() {
    log::set_sink(nullptr);
    log::init("warn", "never");
  }
  // Copies the texts in arrival order. The filter compares enum values, so what a caller gets
  // depends on the order in which log::Level declares its levels.
  std::vector<std::string> messages(log::Level at_most = log::Level::Info) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [level, text] : lines)
      if (level <= at_most) out.push_back(text);
    return out;
  }
};

class FolderIndexTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    exiftool_ = *platform::find_on_path("exiftool");
    shots_ = dir() / "Photos_2024";
    testing::write_test_photo(shots_ / "a.jpg", 16, 12);
    testing::write_test_photo(shots_ / "day2" / "b.jpg", 16, 12);
    testing::write_test_photo(shots_ / "r.dng", 16, 12, testing::PhotoFormat::Tiff);
    // A file the scan has to pass over: if it were taken for a photo, scanned would be 4 instead
    // of 3.
    testing::write_file(shots_ / "notes.txt", "not a photo");
    testing::exiftool_write_each({
        {shots_ / "a.jpg", {"-XMP-iptcExt:PersonInImage=Anna Smith", "-XMP-dc:Title=Final"}},
        {shots_ / "day2" / "b.jpg", {"-XMP-dc:Subject=goal", "-XMP-dc:Subject=net"}},
    });
    // The raw file's values come from its sidecar.
    testing::write_test_photo(dir() / "src.jpg", 8, 8);
    testing::exiftool_write(dir() / "src.jpg", {"-XMP-photoshop:Headline=From sidecar"});
    // Turns the tags of src.jpg into r.xmp, the sidecar of r.dng. The source lies in dir(),
    // outside shots_, so it never adds to the scanned count.
    auto made = platform::run_process(exiftool_.string(), {"-o", (shots_ / "r.xmp").string(), "--",
                                                           (dir() / "src.jpg").string()});
    ASSERT_TRUE(made && made->success());
  }
  // Records a failure without stopping the test and then returns a null Json. The streamed
  // r.error() is evaluated only when the expectation fails, so a successful result is never asked
  // for its error.
  Json run(CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().outermost();
    return r ? *r : Json();
  }
  Json index(const fs::path& root, bool recursive = true) {
    return run(commands::cmd_index_folder, "index_folder",
               {{"root", root.string()}, {"recursive", recursive}});
  }
  // Builds the whole expected answer rather than single fields, so an extra or missing key fails
  // the comparison too.
  Json counts(int64_t scanned, int64_t indexed, int64_t skipped, int64_t failed,
              const fs::path& root) {
    return {{"root", root.string()},        {"scanned", scanned}, {"indexed", indexed},
            {"skipped_unchanged", skipped}, {"failed", failed},   {"done", true}};
  }
  fs::path exiftool_, shots_;
};

TEST_F(FolderIndexTest, IndexesOnceThenSkipsAndIsFoundAndListed) {
  // A row from a neighbouring folder whose name starts with the root's name. A prefix test without
  // the separating slash would count it and give 4 photos for the root instead of 3.
  exec("INSERT INTO photo_index (file_path, mtime, file_size) VALUES ('" + dir().string() +
       "/Photos_2024X/x.jpg', 5, 1)");
  EXPECT_EQ(index(shots_), counts(3, 3, 0, 0, shots_));
  EXPECT_EQ(index(shots_), counts(3, 0, 3, 0, shots_));
  // The headline exists only in r.xmp, yet the row found must carry the path of the raw file.
  auto found =
      run(commands::cmd_search_index, "search_index", {{"query", {{"headline", "sidecar"}}}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["file_path"], (shots_ / "r.dng").string());
  // "NET" has to match in lower case, and inside the joined list "goal, net" made from two
  // separate keywords.
  found = run(cmd_search_index, "search_index",
              {{"query", {{"anywhere", "NET"}, {"folder", shots_.string() + "/"}}}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["keywords"], "goal, net");

  // A root written with a trailing "/" counts the same rows, never the look-alike folder's.
  index(shots_.string() + "/", false);
  auto status = run(commands::cmd_index_status, "index_status", Json::object());
  // The two spellings of the folder are stored as two roots. The second run was shallow, yet both
  // count 3, so it did not drop the row of day2/b.jpg.
  ASSERT_EQ(status["roots"].size(), 2u);
  for (auto& root : status["roots"]) EXPECT_EQ(root["photo_count"], 3) << root.dump();
  // Three photos of the tree plus the row planted at the start; each photo counts once although
  // two roots cover it.
  EXPECT_EQ(status["total_photos"], 4);
}

TEST_F(FolderIndexTest, ChangedAndOldFilesAreReadAgain) {
  index(shots_);
  testing::exiftool_write(shots_ / "a.jpg", {"-XMP-dc:Title=Changed"});
  struct timespec times[2] = {{0, UTIME_OMIT}, {-100, 0}};  // before 1970: stored as 0
  ASSERT_EQ(::utimensat(AT_FDCWD, (shots_ / "day2" / "b.jpg").c_str(), times, 0), 0);
  // A time far in the future makes a.jpg differ from its indexed mtime even when the rewrite above
  // fell within the same second.
  struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (shots_ / "a.jpg").c_str(), later, 0), 0);
  // a.jpg and b.jpg are read again, and r.dng is the one skipped.
  EXPECT_EQ(index(shots_), counts(3, 2, 1, 0, shots_));
  EXPECT_EQ(index(shots_), counts(3, 1, 2, 0, shots_));  // the pre-1970 file, every time
  auto found = run(commands::cmd_search_index, "search_index", {{"query", {{"title", "changed"}}}});
  EXPECT_EQ(found.size(), 1u);
}

TEST_F(FolderIndexTest, MissingRootsFilesAndShallowRuns) {
  auto gone = dir() / "gone";
  // The command makes even a missing folder a root; the sweep writes nothing for it.
  EXPECT_EQ(index(gone), counts(0, 0, 0, 0, gone));
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM photo_index_roots WHERE root_path = '" + gone.string() + "'"), 1);
  // The sweep succeeds with nothing scanned and adds no root, so the count below is still the one
  // row made by the command.
  auto swept = processing::sweep_one_root(pool(), exiftool_, (dir() / "also_gone").string());
  ASSERT_TRUE(swept);
  EXPECT_EQ(swept->scanned, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index_roots"), 1);

  auto single = shots_ / "a.jpg";
  // A single file is accepted as a root. Its row is written, but photo_count stays 0, as no row
  // lies below that path.
  EXPECT_EQ(index(single), counts(1, 1, 0, 0, single));
  EXPECT_EQ(count("SELECT photo_count FROM photo_index_roots WHERE root_path = '" +
                  single.string() + "'"),
            0);
  // The shallow run sees a.jpg, already indexed by the step before, and r.dng, which is new; b.jpg
  // sits a level deeper and gets no row.
  EXPECT_EQ(index(shots_, false), counts(2, 1, 1, 0, shots_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path LIKE '%/day2/%'"), 0);
}

TEST_F(FolderIndexTest, AFailedGroupLosesOnlyItsOwnRows) {
  auto big = dir() / "big";
  fs::create_directories(big);
  // 450 files fall into groups of 200, 200 and 50, so the failed count tells which kind of group
  // was lost.
  for (int i = 0; i < 450; ++i)
    fs::copy_file(shots_ / "a.jpg", big / ("p" + std::to_string(i) + ".jpg"));
  // An ExifTool whose second run fails; the others are the real program. It counts processes,
  // so every run here gets one of its own.
  auto fake = dir() / "fake-exiftool";
  // The script keeps its run number in a file beside itself. Run 2 prints "boom" and exits with 1;
  // the other runs hand their arguments to the real program, so the groups of 200 and 50 succeed
  // and 250 rows remain.
  testing::write_file(
      fake,
      "#!/bin/sh\nn=$(cat \"$0.count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n >\"$0.count\"\n"
      "[ $n = 2 ] && { echo 'boom' >&2; exit 1; }\nexec " +
          exiftool_.string() + " \"$@\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  {
    // Puts the previous setting back on leaving the block, also when an ASSERT returns early, so
    // later tests are not affected.
    struct OneProcessPerRun {
      bool was = exif::kept_exiftool_processes_in_use();
      OneProcessPerRun() { exif::use_kept_exiftool_processes(false); }
      ~OneProcessPerRun() { exif::use_kept_exiftool_processes(was); }
    } one_process_per_run;
    Logged log;
    processing::IndexTreeOptions options;
    auto r = processing::index_tree(pool(), fake, big.string(), options);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->indexed, 250);
    EXPECT_EQ(r->failed, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 250);
    // A group ExifTool cannot read is logged as a warning and counted in failed, while the call as
    // a whole still succeeds.
    auto warned = log.messages(log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].rfind("indexer: ExifTool chunk failed: exiftool read failed: boom", 0), 0u)
        << warned[0];
  }
  // A write that fails in the middle of a group rolls that whole group back.
  exec("DELETE FROM photo_index");
  // RAISE(ABORT) undoes only the one INSERT and leaves the transaction open, so rows written
  // earlier in the group vanish only if the indexer rolls back itself. The leading slash in the
  // pattern keeps names such as p17.jpg from matching.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON photo_index WHEN NEW.file_path LIKE '%/p7.jpg' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The earlier Logged ended with its block. Two alive at once would clash, since the first one
  // destroyed clears the sink for both.
  Logged log;
  auto r = processing::sweep_one_root(pool(), exiftool_, big.string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->scanned, 450);
  EXPECT_EQ(r->indexed + r->failed, 450);
  // Which group holds p7.jpg depends on the order the files are taken in: it may be a full group
  // of 200 or the last 50.
  EXPECT_TRUE(r->failed == 200 || r->failed == 50) << r->failed;
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), r->indexed);
  auto errors = log.messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "sweep_one_root: upsert chunk failed: refused");
}

TEST_F(FolderIndexTest, LaunchSweepIndexesPromotedRootsAndLogsItsLines) {
  // Promoting only registers a root: until a sweep has run, it shows the epoch as its last index
  // time and no photos.
  run(commands::cmd_index_promote_root, "index_promote_root", {{"rootPath", shots_.string()}});
  run(cmd_index_promote_root, "index_promote_root", {{"rootPath", (dir() / "gone").string()}});
  // Plants a count that no sweep would produce, so the checks at the end can tell a kept value
  // from one reset to 0.
  exec("UPDATE photo_index_roots SET photo_count = 9 WHERE root_path LIKE '%/gone'");
  run(cmd_index_promote_root, "index_promote_root", {{"rootPath", (dir() / "gone").string()}});
  auto status = run(commands::cmd_index_status, "index_status", Json::object());
  EXPECT_EQ(status["roots"][0]["last_indexed_at"], "1970-01-01 00:00:00");
  EXPECT_EQ(status["total_photos"], 0);

  Logged log;
  processing::run_launch_sweep(app());
  auto lines = log.messages();
  // The whole list is compared, so one more line for the missing folder would fail. That folder
  // still counts among the 2 roots.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "launch_sweep: starting over 2 root(s)",
                       "launch_sweep: done \u2014 indexed 3, skipped 0 unchanged, 0 failed across "
                       "2 root(s)"}));
  status = run(cmd_index_status, "index_status", Json::object());
  ASSERT_EQ(status["roots"].size(), 2u);
  EXPECT_EQ(status["roots"][0]["root_path"], shots_.string());
  EXPECT_EQ(status["roots"][0]["photo_count"], 3);
  EXPECT_NE(status["roots"][0]["last_indexed_at"], "1970-01-01 00:00:00");
  // The unreadable root keeps what it had; promoting it again changed nothing either.
  EXPECT_EQ(status["roots"][1]["photo_count"], 9);
  EXPECT_EQ(status["roots"][1]["last_indexed_at"], "1970-01-01 00:00:00");
}

TEST_F(FolderIndexTest, IndexOneAndRemovePath) {
  auto plain = dir() / "plain.jpg";
  testing::write_test_photo(plain, 8, 8);
  auto one = run(commands::cmd_index_one, "index_one", {{"filePath", plain.string()}});
  EXPECT_EQ(one["file_name"], "plain.jpg");
  // Fields the photo has no value for come back as null, not as empty strings.
  for (const char* key : {"persons", "keywords", "title", "headline", "description"})
    EXPECT_TRUE(one[key].is_null()) << key;
  auto missing = call(cmd_index_one, "index_one", {{"filePath", (dir() / "no.jpg").string()}});
  ASSERT_FALSE(missing);
  // Checks only the start of the message, since the text after the path comes from the system.
  EXPECT_EQ(missing.error().outermost().rfind("stat " + (dir() / "no.jpg").string() + ": ", 0), 0u);
  // Removing a path that is not indexed succeeds and leaves the other row alone.
  EXPECT_EQ(
      run(commands::cmd_index_remove_path, "index_remove_path", {{"filePath", "/not/there.jpg"}}),
      Json(nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 1);
  run(commands::cmd_index_remove_path, "index_remove_path", {{"filePath", plain.string()}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 0);
}

}  // namespace
}  // namespace quillmar::indexer
