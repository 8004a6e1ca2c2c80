/*
 * Runs the preview regeneration command on a small catalogue and checks its counts, derivative
 * rows, files, progress events and log lines. Setup creates one asset for each way a source can be
 * present, lost or unreadable. The tests run the command, reduce its answer to a short string of
 * counts, and match the preview on disk against the row that records it. The cancel flag and the
 * task slot are shared with the command, so the flag is cleared before and after each test.
 */
#include "commands/catalog/regenerate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "catalog/task_state.h"
#include "core/log.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;
using testing::write_file;
using testing::write_test_jpeg;
namespace fs = std::filesystem;

// The five assets give the counts most tests start from: a and d can be made, b and c have no
// reachable source and count as offline, and e has a file that cannot be read and counts as an
// error.
class RegenerateTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    // The flag outlives a single test, and a true left in it could stop the next run before its
    // first item.
    CATALOG_CANCEL = false;
    drive = dir() / "drive";
    online = add_volume("CARD", drive.string() + "/");
    offline = add_volume("OLD", std::nullopt);
    write_test_jpeg(drive / "A.JPG", 3000, 2000, 1);
    // Plain text under a raw name, so a preview of this asset can only have come from A.JPG,
    // although the raw instance is added first.
    write_file(drive / "A.CR2", "not a raw file");
    write_test_jpeg(drive / "D2.JPG", 400, 300, 4);
    write_file(drive / "E.CR2", "not a raw file either");

    a = add_asset(hash_of("aa"));  // raw + jpeg: made from the JPEG
    add_instance(a, online, "A.CR2", 1, "raw");
    add_instance(a, online, "A.JPG", 1, "jpeg");
    b = add_asset(hash_of("bb"));  // drive not connected
    add_instance(b, offline, "B.JPG");
    c = add_asset(hash_of("cc"));  // drive connected, file gone
    add_instance(c, online, "C.JPG");
    d = add_asset(hash_of("dd"));  // first copy moved away, second copy there
    add_instance(d, online, "moved/D.JPG");
    add_instance(d, online, "D2.JPG");
    e = add_asset(hash_of("ee"));  // only an unreadable raw file
    add_instance(e, online, "E.CR2");
  }
  void TearDown() override { CATALOG_CANCEL = false; }

  Json run(bool force) {
    auto r = call(commands::cmd_catalog_regenerate_previews, "catalog_regenerate_previews",
                  Json{{"force", force}});
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : Json();
  }
  // Leaves out the total, the cancel state and the settings. A first run reads "regenerated=2
  // current=0 offline=2 errors=1".
  static std::string counts(const Json& j) {
    return "regenerated=" + j["regenerated"].dump() + " current=" + j["skipped_current"].dump() +
           " offline=" + j["skipped_offline"].dump() + " errors=" + j["errors"].dump();
  }
  // Previews are spread over folders named by the first two characters of the hash: a hash
  // starting "ab" lies in "ab/", under its full hash and "-p.jpg".
  fs::path preview_of(const std::string& tag) {
    std::string h = hash_of(tag);
    return dir() / "catalog-derivatives" / h.substr(0, 2) / (h + "-p.jpg");
  }
  // Joins path, bytes, size and quality with "|". A missing row and a failed query both give
  // "none".
  std::string row_of(int64_t id) {
    auto w = pool().writer();
    auto r = w->query_one(
        "SELECT file_path, bytes, gen_dim, gen_quality FROM cat_derivatives WHERE kind = 'preview' "
        "AND "
        "asset_id = ?1",
        [](db::Statement& s) {
          return s.text(0) + "|" + std::to_string(s.int64(1)) + "|" + std::to_string(s.int64(2)) +
                 "|" + std::to_string(s.int64(3));
        },
        id);
    return r ? *r : "none";
  }
  // The byte count is taken from the file itself, so the row must record the real size. The
  // preview has to exist, since file_size throws for a missing file.
  std::string expected_row(const std::string& tag, int dim) {
    return preview_of(tag).string() + "|" + std::to_string(fs::file_size(preview_of(tag))) + "|" +
           std::to_string(dim) + "|80";
  }

  fs::path drive;
  int64_t online = 0, offline = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
};

// The steps build on each other: each run starts from the rows, files and settings the one before
// it left, so their order matters.
TEST_F(RegenerateTest, CurrentForcedOfflineAndSourceRoles) {
  Json first = run(false);
  EXPECT_EQ(first.dump(),
            R"({"total":5,"regenerated":2,"skipped_offline":2,"skipped_current":0,"errors":1,)"
            R"("cancelled":false,"preview_dim":2048,"preview_quality":80})");
  EXPECT_EQ(row_of(a), expected_row("aa", 2048));
  EXPECT_EQ(row_of(d), expected_row("dd", 2048));
  EXPECT_EQ(row_of(e), "none");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'thumb'"),
            0);  // thumbs untouched
  // Nothing but the two previews in the derivatives folders (no temporary files left).
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir() / "catalog-derivatives"))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, 2u);

  // Unchanged settings: current previews are skipped without looking at their sources.
  fs::remove(drive / "A.JPG");
  EXPECT_EQ(counts(run(false)), "regenerated=0 current=2 offline=2 errors=1");

  // A deleted preview file is made again (the raw file is no source it can read).
  write_test_jpeg(drive / "A.JPG", 3000, 2000, 1);
  // Only the file goes and its row stays, so a row with matching settings is not enough to count
  // as current.
  fs::remove(preview_of("dd"));
  EXPECT_EQ(counts(run(false)), "regenerated=1 current=1 offline=2 errors=1");
  EXPECT_TRUE(fs::exists(preview_of("dd")));

  // New size: every recorded 2048 preview is remade and records 1600.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('catalog_preview_dim', '1600')");
  // Both files still exist, but their rows say 2048 and the setting now says 1600, so neither is
  // current.
  Json resized = run(false);
  EXPECT_EQ(counts(resized), "regenerated=2 current=0 offline=2 errors=1");
  EXPECT_EQ(resized["preview_dim"], 1600);
  EXPECT_EQ(row_of(a), expected_row("aa", 1600));

  // Force remakes every reachable asset; offline ones stay offline.
  EXPECT_EQ(counts(run(true)), "regenerated=2 current=0 offline=2 errors=1");
}

TEST_F(RegenerateTest, AFailedRowWriteIsAnError) {
  // The trigger lets the images be made but stops their rows. The assets a and d then join e as
  // errors, which gives 3, while b and c remain offline.
  exec(
      "CREATE TRIGGER block_preview_insert BEFORE INSERT ON cat_derivatives BEGIN SELECT "
      "RAISE(ABORT, 'blocked'); END");
  EXPECT_EQ(counts(run(false)), "regenerated=0 current=0 offline=2 errors=3");
  EXPECT_EQ(row_of(a), "none");
  // The next run tries again, since no row records the settings.
  exec("DROP TRIGGER block_preview_insert");
  EXPECT_EQ(counts(run(false)), "regenerated=2 current=0 offline=2 errors=1");
}

TEST_F(RegenerateTest, RefusedWhileAnotherTaskRuns) {
  // Holds the slot to the end of the test, in place of a running task.
  auto slot = CatalogTaskSlot::try_take();
  ASSERT_TRUE(slot);
  // Set as if the running task had been told to stop. A refused call that reset the flag would
  // undo that cancel.
  CATALOG_CANCEL = true;
  auto r = call(commands::cmd_catalog_regenerate_previews, "catalog_regenerate_previews",
                Json{{"force", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), std::string(kTaskBusyMessage));
  EXPECT_TRUE(CATALOG_CANCEL.load());  // the running task's cancel state is left alone
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_derivatives"), 0);

  // The slot is still held, yet the answer is about the missing key: arguments are checked before
  // the slot is tried.
  r = call(cmd_catalog_regenerate_previews, "catalog_regenerate_previews", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "invalid args `force` for command `catalog_regenerate_previews`: command "
            "catalog_regenerate_previews missing required key force");
}

TEST_F(RegenerateTest, ProgressEventsAndCancel) {
  std::mutex m;
  std::vector<Json> events;
  app().set_event_sink([&](std::string_view name, const std::string& payload) {
    if (name != "catalog-ingest-progress") return;
    // Events may come from several worker threads, so the list is guarded.
    std::lock_guard lock(m);
    events.push_back(Json::parse(payload));
  });
  // 55 offline assets and the five from setup make 60, enough to pass two steps of 25 and leave a
  // remainder.
  for (int i = 0; i < 55; ++i)
    add_instance(add_asset(hash_of("f" + std::to_string(i))), offline,
                 "x" + std::to_string(i) + ".jpg");

  Json r = run(false);
  EXPECT_EQ(r["total"], 60);
  std::vector<uint64_t> dones;
  for (const auto& ev : events) {
    EXPECT_EQ(ev["phase"], "regenerate");
    EXPECT_EQ(ev["total"], 60);
    EXPECT_EQ(ev["current"], "");
    dones.push_back(ev["done"]);
  }
  ASSERT_EQ(dones.size(), 3u);
  EXPECT_EQ(dones.back(), 60u);  // the final event comes after every worker ended
  // Two workers can deliver 25 and 50 in either order, so only the last event's place is fixed and
  // the rest are compared sorted.
  std::sort(dones.begin(), dones.end());
  EXPECT_EQ(dones, (std::vector<uint64_t>{25, 50, 60}));

  // A cancel set before the workers start stops them before the first item.
  events.clear();
  CATALOG_CANCEL = true;
  // Calls the function behind the command directly, with the flag already set.
  auto cancelled = commands::regenerate_previews(app(), pool(), false);
  ASSERT_TRUE(cancelled) << cancelled.error().chain();
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(cancelled->total, 60u);
  EXPECT_EQ(cancelled->regenerated + cancelled->skipped_current + cancelled->skipped_offline +
                cancelled->errors,
            0u);
  // Only the closing event is sent, and it gives done as 60 although no item was counted.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"phase":"regenerate","done":60,"total":60,"current":""})");
}

TEST_F(RegenerateTest, OnlyTheFirstTwentyFiveFailuresAreLogged) {
  // With e from setup these make 31 failures. All are counted in the answer, but only 25 reach the
  // log.
  for (int i = 0; i < 30; ++i) {
    std::string name = "bad" + std::to_string(i) + ".jpg";
    write_file(drive / name, "not a jpeg");
    add_instance(add_asset(hash_of("bad" + std::to_string(i))), online, name);
  }
  std::mutex m;
  int warnings = 0;
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(m);
    // Level, target and prefix together keep other warnings out of the count.
    if (level == log::Level::Warn && target == "quillmar_desktop_lib::commands::catalog" &&
        message.rfind("regenerate ", 0) == 0)
      ++warnings;
  });
  Json r = run(false);
  // The sink refers to locals of this test, so it is taken out before they go.
  log::set_sink(nullptr);
  EXPECT_EQ(counts(r), "regenerated=2 current=0 offline=2 errors=31");
  EXPECT_EQ(warnings, 25);
}

TEST_F(RegenerateTest, EmptyCatalogue) {
  exec("DELETE FROM cat_assets");
  // With no assets the answer keeps its full shape and still reports the settings in use.
  EXPECT_EQ(run(false).dump(),
            R"({"total":0,"regenerated":0,"skipped_offline":0,"skipped_current":0,"errors":0,)"
            R"("cancelled":false,"preview_dim":2048,"preview_quality":80})");
}

}  // namespace
}  // namespace quillmar::catalog
