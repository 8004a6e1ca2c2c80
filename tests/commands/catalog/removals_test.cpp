/*
 * Tests the three commands that take photos out of the catalogue: by folder, by volume and by
 * asset id. Each test builds assets with instances and derivative files, runs a command, and
 * compares the reported counts with the rows and files left. For a folder or a volume, an asset
 * goes only when it has no instance left, and its derivative files go with it. Files still to
 * delete are recorded in a table, so a later start can finish the work. The last test shows this
 * by killing a process between the commit and the deletion.
 */
#include "commands/catalog/removals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "catalog/derivatives.h"
#include "catalog/task_state.h"
#include "db/files_to_delete.h"
#include "support/catalog_fixture.h"
#include "support/harness_process.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;
namespace fs = std::filesystem;

class RemovalsTest : public testing::CatalogFixture {
 protected:
  // An asset with its two derivative files on disk.
  int64_t asset_with_files(const std::string& tag) {
    // No instance is added here, so the asset is an orphan until the caller gives it one. Its two
    // files add 2 to derivative_files_removed when it goes.
    int64_t id = add_asset(hash_of(tag));
    for (const char* kind : {"thumb", "preview"}) {
      fs::path p = dir() / "derivs" / (tag + "-" + kind + ".jpg");
      testing::write_file(p, "jpeg");
      add_derivative(id, kind, p.string());
    }
    return id;
  }
  // True only while both files exist, so a false answer means at least one is gone. The count in
  // the command's answer tells whether both went.
  bool files_of(const std::string& tag) {
    return fs::exists(dir() / "derivs" / (tag + "-thumb.jpg")) &&
           fs::exists(dir() / "derivs" / (tag + "-preview.jpg"));
  }
  bool asset_exists(int64_t id) {
    return count("SELECT COUNT(*) FROM cat_assets WHERE id = " + std::to_string(id)) == 1;
  }
  // Goes through the command, with its argument decoding and its task check. The last test calls
  // the function of the same name in commands directly.
  Result<Json> remove_folder(int64_t volume, const std::string& folder) {
    return call(commands::cmd_catalog_remove_folder, "catalog_remove_folder",
                Json{{"volumeId", volume}, {"folder", folder}});
  }
  // The derivative files still to delete, as recorded.
  std::set<std::string> recorded() {
    auto w = pool().writer();
    auto rows = w->query_all("SELECT file_path FROM " + std::string(db::kFilesToDeleteTable),
                             [](db::Statement& s) { return s.text(0); });
    // A failed query is reported here and gives an empty set, so the caller's comparison still
    // runs.
    EXPECT_TRUE(rows) << rows.error().chain();
    return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>();
  }
};

TEST_F(RemovalsTest, FolderNamesWithWildcardCharactersAreLiteral) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t target = asset_with_files("t1");
  add_instance(target, v, "50%_off/a.jpg");
  int64_t deep = asset_with_files("t2");
  add_instance(deep, v, "50%_off/sub/b.jpg");
  // Each of these would match the LIKE pattern "50%_off/%" or differ only in case.
  int64_t like1 = asset_with_files("k1");
  // In LIKE, "%" stands for any run of characters and "_" for one. Here "%" would match itself and
  // "_" the X, and in the next path "%" would take "0 and more".
  add_instance(like1, v, "50%Xoff/c.jpg");
  int64_t like2 = asset_with_files("k2");
  add_instance(like2, v, "500 and more_off/d.jpg");
  int64_t upper = asset_with_files("k3");
  add_instance(upper, v, "50%_OFF/e.jpg");
  // Begins with the folder's name but goes on without a slash, so it is a different folder.
  int64_t sibling = asset_with_files("k4");
  add_instance(sibling, v, "50%_offset/f.jpg");

  auto r = remove_folder(v, "50%_off");
  ASSERT_TRUE(r) << r.error().chain();
  // Two assets with two files each: 2 and 4. The file in the subfolder counts as part of the
  // folder.
  EXPECT_EQ(r->dump(), R"({"folder":"50%_off","assets_removed":2,"derivative_files_removed":4})");
  EXPECT_FALSE(asset_exists(target));
  EXPECT_FALSE(asset_exists(deep));
  EXPECT_FALSE(files_of("t1"));
  // The four kept assets must keep their files as well as their rows, and the instance count below
  // shows that none lost its copy.
  for (int64_t kept : {like1, like2, upper, sibling}) EXPECT_TRUE(asset_exists(kept)) << kept;
  for (const char* tag : {"k1", "k2", "k3", "k4"}) EXPECT_TRUE(files_of(tag)) << tag;
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances"), 4);
}

TEST_F(RemovalsTest, RootFolderOrphansAndSurvivors) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t other = add_volume("BACKUP", std::nullopt);
  int64_t root_only = asset_with_files("r1");
  add_instance(root_only, v, "IMG_1.jpg");
  int64_t in_folder = asset_with_files("f1");
  add_instance(in_folder, v, "DCIM/IMG_2.jpg");
  int64_t elsewhere = asset_with_files("e1");  // also on another volume: survives
  add_instance(elsewhere, v, "IMG_3.jpg");
  add_instance(elsewhere, other, "IMG_3.jpg");
  int64_t orphan = asset_with_files("o1");  // no instance at all before the command

  // An empty name means the volume's root: only paths without a slash belong to it, so
  // DCIM/IMG_2.jpg stays.
  auto r = remove_folder(v, "");
  ASSERT_TRUE(r) << r.error().chain();
  // The two assets are the one that lived only in the root and the orphan, which the sweep takes
  // although it never belonged to this volume.
  EXPECT_EQ(r->dump(), R"({"folder":"","assets_removed":2,"derivative_files_removed":4})");
  EXPECT_FALSE(asset_exists(root_only));
  EXPECT_FALSE(asset_exists(orphan));
  EXPECT_TRUE(asset_exists(in_folder));
  EXPECT_TRUE(asset_exists(elsewhere));
  EXPECT_TRUE(files_of("e1"));
  EXPECT_TRUE(files_of("f1"));
  // The copy in the root is gone and the one on the other volume is left, which is why this asset
  // survives.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE asset_id = " +
                  std::to_string(elsewhere)),
            1);
}

// The folder's paths are those that begin with it and "/": names that sort beside it stay.
TEST_F(RemovalsTest, AFolderEndsWhereItsNameDoes) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t inside = asset_with_files("in1");
  add_instance(inside, v, "a/x.jpg");
  int64_t deep = asset_with_files("in2");
  add_instance(deep, v, "a/b/y.jpg");
  std::vector<int64_t> kept;
  // In byte order "-" and "." come just before "/" and "0" just after it, so these names sit on
  // both edges of the range that starts with "a/". The others are a file named like the folder, a
  // name in another case and the folder's name further down a path.
  for (const char* path : {"a", "a0/x.jpg", "a./x.jpg", "a-/x.jpg", "A/x.jpg", "b/a/x.jpg"}) {
    // The tag comes from the number already kept, which gives k0 to k5 and so a different hash and
    // different files for each.
    kept.push_back(asset_with_files("k" + std::to_string(kept.size())));
    add_instance(kept.back(), v, path);
  }
  auto r = remove_folder(v, "a");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->dump(), R"({"folder":"a","assets_removed":2,"derivative_files_removed":4})");
  for (int64_t id : kept) EXPECT_TRUE(asset_exists(id)) << id;
}

// Orphans that another writer made elsewhere (here a second connection, as the sqlite3 shell
// would be) go with the folder's and are counted, as the whole-catalogue delete counts them.
TEST_F(RemovalsTest, OrphansAnotherWriterMadeElsewhereAreSweptAndCounted) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t other_volume = add_volume("BACKUP", std::nullopt);
  int64_t in_folder = asset_with_files("f1");
  add_instance(in_folder, v, "DCIM/IMG_1.jpg");
  int64_t left = asset_with_files("x1");
  add_instance(left, other_volume, "old/IMG_2.jpg");
  int64_t kept = asset_with_files("k1");
  add_instance(kept, other_volume, "old/IMG_3.jpg");
  {
    // Only the instance row is deleted, which leaves x1 in the catalogue with its two files and no
    // copy. The block closes this connection before the command runs.
    auto other = db::Connection::open(dir() / "harrowick-local.db", db::kWriterFlags, 5000);
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(other->exec("DELETE FROM cat_file_instances WHERE rel_path = 'old/IMG_2.jpg'"));
  }
  auto r = remove_folder(v, "DCIM");
  ASSERT_TRUE(r) << r.error().chain();
  // One asset from the folder and one orphan from the other volume, with two files each.
  EXPECT_EQ(r->dump(), R"({"folder":"DCIM","assets_removed":2,"derivative_files_removed":4})");
  EXPECT_FALSE(asset_exists(left));
  EXPECT_FALSE(files_of("x1"));
  EXPECT_TRUE(asset_exists(kept));
  EXPECT_TRUE(files_of("k1"));
}

TEST_F(RemovalsTest, MissingDerivativeFilesAreNotCounted) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t a = add_asset(hash_of("m1"));
  add_instance(a, v, "x/a.jpg");
  // The row names a file that was never written. The asset still counts as removed, but the file
  // count covers only files that were really deleted.
  add_derivative(a, "thumb", (dir() / "gone.jpg").string());
  auto r = remove_folder(v, "x");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->dump(), R"({"folder":"x","assets_removed":1,"derivative_files_removed":0})");
  // A volume or folder without instances is no error.
  r = remove_folder(12345, "nothing");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->dump(), R"({"folder":"nothing","assets_removed":0,"derivative_files_removed":0})");
}

TEST_F(RemovalsTest, ForgetVolume) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t other = add_volume("BACKUP", std::nullopt);
  int64_t only_here = asset_with_files("v1");
  add_instance(only_here, v, "a/1.jpg");
  int64_t both = asset_with_files("v2");
  add_instance(both, v, "a/2.jpg");
  add_instance(both, other, "b/2.jpg");

  auto r =
      call(commands::cmd_catalog_forget_volume, "catalog_forget_volume", Json{{"volumeId", v}});
  ASSERT_TRUE(r) << r.error().chain();
  // Only the asset with no copy elsewhere goes. The other loses one instance and keeps its row and
  // files.
  EXPECT_EQ(r->dump(),
            R"({"volume_label":"CARD","assets_removed":1,"derivative_files_removed":2})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_volumes"), 1);
  EXPECT_TRUE(asset_exists(both));
  EXPECT_TRUE(files_of("v2"));

  // The volume's row went with the first call, so the second finds none and names the id in its
  // error.
  r = call(cmd_catalog_forget_volume, "catalog_forget_volume", Json{{"volumeId", v}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "volume " + std::to_string(v) + ": Query returned no rows");
}

TEST_F(RemovalsTest, RemoveAssetsInChunks) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t first = asset_with_files("c1");
  add_instance(first, v, "1.jpg");
  // A thousand more assets without instances or files. Their ids follow on from the first one,
  // which the loop below relies on.
  exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
      "INSERT INTO cat_assets (content_hash) SELECT printf('%064d', x) FROM n");
  auto ids_json = Json::array();
  // Takes 1001 ids in a row. With the repeat and the unknown id the list has 1003 entries, yet
  // only 1001 assets may be counted.
  for (int64_t id = first; id < first + 1001; ++id) ids_json.push_back(id);
  ids_json.push_back(first);    // a repeat counts once
  ids_json.push_back(9999999);  // no such asset adds nothing
  auto r = call(commands::cmd_catalog_remove_assets, "catalog_remove_assets",
                Json{{"assetIds", ids_json}});
  ASSERT_TRUE(r) << r.error().chain();
  // Only the first asset had derivative files, hence 2.
  EXPECT_EQ(r->dump(), R"({"assets_removed":1001,"derivative_files_removed":2})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances"), 0);

  // An empty list is no error and answers zeros.
  r = call(cmd_catalog_remove_assets, "catalog_remove_assets", Json{{"assetIds", Json::array()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"assets_removed":0,"derivative_files_removed":0})");
}

TEST_F(RemovalsTest, RefusedWhileACatalogueTaskRuns) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t a = asset_with_files("b1");
  add_instance(a, v, "x/1.jpg");
  // Held until the test ends, so all three calls meet a busy slot.
  auto slot = CatalogTaskSlot::try_take();
  ASSERT_TRUE(slot);
  // The three calls are made while the list is built, before the first check. The asset and its
  // files are looked at afterwards, when each command has had its chance to touch them.
  for (auto r :
       {remove_folder(v, "x"),
        call(commands::cmd_catalog_forget_volume, "catalog_forget_volume", Json{{"volumeId", v}}),
        call(commands::cmd_catalog_remove_assets, "catalog_remove_assets",
             Json{{"assetIds", {a}}})}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), std::string(kTaskBusyMessage));
  }
  EXPECT_TRUE(asset_exists(a));
  EXPECT_TRUE(files_of("b1"));
}

// Each removal leaves no record of the files it deleted, and keeps the record of one it could not
// delete (here a folder stands at the path) for the next start.
TEST_F(RemovalsTest, ARecordStaysOnlyForAFileThatCouldNotBeDeleted) {
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t in_x = asset_with_files("x1");
  add_instance(in_x, v, "x/1.jpg");
  int64_t stuck = add_asset(hash_of("s1"));
  add_instance(stuck, v, "x/2.jpg");
  const fs::path held = dir() / "derivs" / "held";
  // A file inside makes the folder non-empty, so a plain remove of the path fails.
  testing::write_file(held / "inside.jpg", "jpeg");
  add_derivative(stuck, "thumb", held.string());
  int64_t in_y = asset_with_files("y1");
  add_instance(in_y, v, "y/1.jpg");
  int64_t in_z = asset_with_files("z1");
  add_instance(in_z, v, "z/1.jpg");

  auto r = remove_folder(v, "x");
  ASSERT_TRUE(r) << r.error().chain();
  // Both assets go, but only the two files of x1 are counted: the path that could not be deleted
  // is left out.
  EXPECT_EQ(r->dump(), R"({"folder":"x","assets_removed":2,"derivative_files_removed":2})");
  EXPECT_FALSE(files_of("x1"));
  // The rows of x1's files are gone from the table once the files are, and only the held path
  // remains.
  EXPECT_EQ(recorded(), std::set<std::string>{held.string()});

  r = call(commands::cmd_catalog_remove_assets, "catalog_remove_assets",
           Json{{"assetIds", {in_y}}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->dump(), R"({"assets_removed":1,"derivative_files_removed":2})");
  r = call(commands::cmd_catalog_forget_volume, "catalog_forget_volume", Json{{"volumeId", v}});
  ASSERT_TRUE(r) << r.error().chain();
  // Only z1 is left on the volume by now, since the folder x and the asset y1 went before.
  EXPECT_EQ(r->dump(),
            R"({"volume_label":"CARD","assets_removed":1,"derivative_files_removed":2})");
  EXPECT_FALSE(files_of("y1"));
  EXPECT_FALSE(files_of("z1"));
  // The later removals clear their own records and leave the older one in place.
  EXPECT_EQ(recorded(), std::set<std::string>{held.string()});
  EXPECT_TRUE(fs::exists(held / "inside.jpg"));
}

// The regular files below `root`.
std::set<fs::path> files_below(const fs::path& root) {
  std::set<fs::path> out;
  // With an error code a missing root gives an empty set instead of an exception, and an error on
  // the way ends the walk with what was found so far.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file()) out.insert(it->path());
  return out;
}

// A process killed right after a folder removal commits, before it deletes a file: the rows are
// gone and every file is still there. The next start deletes the removed photos' files, and
// only those.
TEST(RemovalKilled, TheNextStartDeletesTheFilesItLeft) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  testing::TempDir dir;
  const fs::path data = dir / "data", cache = dir / "cache", photos = dir / "photos";
  const fs::path derivatives = data / kDerivativesFolder, file = data / "harrowick-local.db";
  // Width and seed differ for each picture, so the eight photos have different contents and become
  // eight assets.
  for (uint8_t i = 0; i < 6; ++i)
    testing::write_test_jpeg(photos / "gone" / ("IMG_" + std::to_string(i) + ".jpg"), 64 + i, 48,
                             i);
  for (uint8_t i = 0; i < 2; ++i)
    testing::write_test_jpeg(photos / "kept" / ("IMG_" + std::to_string(i) + ".jpg"), 80 + i, 60,
                             100 + i);
  {
    // The block ends this harness before the test opens the database itself.
    testing::HarnessProcess h(data, cache);
    ASSERT_TRUE(h.ready());
    auto [code, answer] = h.invoke("catalog_ingest", Json{{"root", photos.string()}});
    ASSERT_EQ(code, 200) << answer.dump();
  }
  const auto made = files_below(derivatives);
  // Eight photos with two derivative files each.
  ASSERT_EQ(made.size(), 16u);

  // The folder as the volume names it, and the files of its photos. No connection stays open
  // across the fork.
  int64_t volume = 0;
  std::string folder;
  std::set<fs::path> of_removed;
  {
    auto conn = db::Connection::open(file, db::kWriterFlags);
    ASSERT_TRUE(conn) << conn.error().chain();
    // The volume and the relative path depend on where the temporary folder is mounted, so they
    // are read back from the rows and not worked out here.
    auto rows = conn->query_all(
        "SELECT i.volume_id, i.rel_path, d.file_path FROM cat_file_instances i JOIN "
        "cat_derivatives d ON d.asset_id = i.asset_id WHERE i.rel_path LIKE '%/gone/%'",
        [](db::Statement& s) { return std::tuple(s.int64(0), s.text(1), s.text(2)); });
    ASSERT_TRUE(rows) << rows.error().chain();
    for (const auto& [id, rel, path] : *rows) {
      volume = id;
      // Cuts the file name off: "tmp/gone/IMG_0.jpg" gives "tmp/gone". All the rows found lie in
      // one folder, so it does not matter which of them sets the value last.
      folder = rel.substr(0, rel.rfind('/'));
      of_removed.insert(path);
    }
  }
  // Six removed photos with two files each.
  ASSERT_EQ(of_removed.size(), 12u);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child only. SIGKILL cannot be caught, so no destructor or exit handler gets to
    // tidy up after the commit.
    commands::after_removal_commit = +[] { ::raise(SIGKILL); };
    auto pool = db::open_database(file);
    if (pool) (void)commands::remove_folder(**pool, volume, folder);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Every file is still there, so the kill came before the first deletion.
  EXPECT_EQ(files_below(derivatives), made);
  {
    auto conn = db::Connection::open(file, db::kWriterFlags);
    ASSERT_TRUE(conn) << conn.error().chain();
    auto left = conn->query_one("SELECT COUNT(*) FROM cat_assets",
                                [](db::Statement& s) { return s.int64(0); });
    ASSERT_TRUE(left) << left.error().chain();
    // Two of the eight assets are left, which shows that the removal was committed before the
    // process died.
    EXPECT_EQ(*left, 2);
  }

  // A second start on the same data folder, which should take up the recorded paths.
  testing::HarnessProcess h(data, cache);
  ASSERT_TRUE(h.ready());
  // What must remain is the set made at ingest less the twelve of the removed photos, which is
  // four files.
  std::set<fs::path> expected;
  for (const auto& p : made)
    if (!of_removed.count(p)) expected.insert(p);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The files may go some time after the harness is ready, so the folder is polled for up to 60
  // seconds. The loop waits for the exact set, so a kept file deleted by mistake also ends in a
  // failure.
  while (files_below(derivatives) != expected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(files_below(derivatives), expected);
  auto [code, stats] = h.invoke("catalog_stats");
  ASSERT_EQ(code, 200) << stats.dump();
  // The restarted program must still know the two kept photos.
  EXPECT_EQ(stats["asset_count"], 2);
}

}  // namespace
}  // namespace quillmar::catalog
