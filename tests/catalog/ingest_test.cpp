/*
 * Runs whole ingests over folders of generated photos and checks the returned summary, the
 * catalogue rows, the derivative files and the progress events against each other. The first test
 * covers pairing, duplicates, damaged files and metadata in one folder tree. Later ones cover
 * repeated runs, cancelling, unreadable files, a missing exiftool, refused commands and an empty
 * folder. The cancel and busy flags are process-wide, so a test that sets one and then runs again
 * must mind its state. Expected counts depend on photos having distinct content, which is why
 * sizes vary from file to file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "catalog/derivatives.h"
#include "catalog_test_support.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"

namespace quillmar::testing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using catalog::CATALOG_CANCEL;

// Uses the external sha256sum so the expected hash does not come from the code under test. The
// "--" keeps a path from being read as an option, and the first 64 characters of the output are
// the hex digest. Gives an empty string if the tool fails.
std::string sha256_of(const fs::path& p) {
  auto out = platform::run_process("sha256sum", {"--", p.string()});
  return out && out->success() ? out->stdout_text.substr(0, 64) : "";
}

// The volume here is mounted at "/", so a stored path is the absolute one without its first slash:
// "/tmp/a.jpg" is kept as "tmp/a.jpg".
std::string rel_to_root(const fs::path& p) {
  return p.string().substr(1);
}

std::vector<std::string> strings(const Json& j) {
  std::vector<std::string> out;
  for (auto& e : j) out.push_back(e.get<std::string>());
  return out;
}

// Only the start is compared, so the decoder's own wording at the end of a message is not pinned.
bool has_entry_starting(const Json& list, const std::string& prefix) {
  for (auto& e : list)
    if (e.get<std::string>().rfind(prefix, 0) == 0) return true;
  return false;
}

class IngestTest : public CatalogTest {};

TEST_F(IngestTest, CataloguesAFolderIntoAssetsInstancesAndDerivatives) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  const fs::path a = photos / "a", b = photos / "a" / "b", bad = photos / "bad",
                 dup = photos / "dup";
  write_test_photo(a / "IMG_0001.jpg", 1200, 800);
  write_test_photo(a / "rot.jpg", 600, 400);
  write_test_photo(b / "pic.png", 300, 200, PhotoFormat::PngWithAlpha);
  write_test_photo(b / "pic2.webp", 320, 240, PhotoFormat::Webp);
  exiftool_write_each(
      {{a / "IMG_0001.jpg",
        {"-DateTimeOriginal=2024:05:01 10:00:00", "-XMP:PersonInImage=Ann Lee", "-IPTC:Keywords=x",
         "-IPTC:Keywords=y", "-XMP-dc:Subject=y", "-XMP-dc:Subject=z"}},
       {a / "rot.jpg", {"-Orientation#=6"}}});
  write_file(a / "IMG_0001.NEF", std::string(5000, 'r'));  // a raw file without EXIF
  // copy_file does not create folders, so dup is made first. The copy is taken after exiftool has
  // written its tags, which makes it byte for byte the same as the tagged JPEG.
  fs::create_directories(dup);
  fs::copy_file(a / "IMG_0001.jpg", dup / "copy.jpg");
  std::string good = read_file(a / "rot.jpg");
  write_file(bad / "truncated.jpg", good.substr(0, good.size() / 3));
  write_file(bad / "empty.jpg", "");
  // Same bytes as pic.png under a .jpg name, so the two files share one hash and one asset.
  fs::copy_file(b / "pic.png", bad / "png-named.jpg");
  write_file(bad / "notes.txt", "not a photo");
  fs::copy_file(a / "rot.jpg", bad / ".hidden.jpg");
  fs::copy_file(a / "rot.jpg", bad / "._rot.jpg");

  Json r = ingest(photos.path());
  EXPECT_EQ(r["root"], photos.path().string());
  EXPECT_EQ(r["volume_label"], "Internal Disk");
  // The nine are the pair's two files, rot, pic, pic2, copy, truncated, empty and png-named. The
  // text file and both dot files are not counted.
  EXPECT_EQ(r["files_seen"], 9);
  // One less than the files, because IMG_0001.jpg and IMG_0001.NEF form a single group.
  EXPECT_EQ(r["groups"], 8);
  // Eight groups give seven assets: pic.png and png-named.jpg have the same content, so one of
  // them finds the other's asset. dup/copy.jpg still makes its own, since the pair is keyed by the
  // raw file's hash.
  EXPECT_EQ(r["new_assets"], 7);
  EXPECT_EQ(r["existing_assets"], 1);
  EXPECT_EQ(r["instances_written"], 9);
  EXPECT_EQ(r["skipped_unchanged"], 0);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["orphans_removed"], 0);
  EXPECT_EQ(r["hash_errors"], Json::array());
  // Files that cannot be decoded are still catalogued as assets and lack only their derivatives.
  // That leaves five of the seven assets with a preview and a thumb, the ten rows counted further
  // down.
  ASSERT_EQ(r["derivative_errors"].size(), 2u) << r.dump();
  for (const char* name : {"truncated.jpg", "empty.jpg"}) {
    auto p = (bad / name).string();
    EXPECT_TRUE(has_entry_starting(r["derivative_errors"], p + ": decode " + p + ": "))
        << r["derivative_errors"].dump();
  }
  // Comparing a vector pins the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "volume_label", "files_seen", "groups",
                                            "new_assets", "existing_assets", "instances_written",
                                            "skipped_unchanged", "cancelled", "orphans_removed",
                                            "derivative_errors", "hash_errors"}));

  auto w = db.pool().writer();
  // The pair is one asset, hashed from the raw file, dated and named from the JPEG.
  const std::string hash = sha256_of(a / "IMG_0001.NEF");
  auto pair = w->query_one(
      "SELECT capture_at, people, keywords, width, height FROM cat_assets WHERE content_hash = ?1",
      [](db::Statement& s) {
        return std::tuple(s.opt_int64(0), s.opt_text(1), s.opt_text(2), s.int64(3), s.int64(4));
      },
      hash);
  ASSERT_TRUE(pair) << pair.error().chain();
  // This is 2024-05-01 10:00:00 taken as UTC.
  EXPECT_EQ(std::get<0>(*pair), 1714557600);
  EXPECT_EQ(std::get<1>(*pair), R"(["Ann Lee"])");
  // The IPTC keywords x and y and the XMP subjects y and z are merged, with the shared y kept
  // once.
  EXPECT_EQ(std::get<2>(*pair), R"(["x","y","z"])");
  // The size can only come from the JPEG, as the raw file is 5000 filler bytes.
  EXPECT_EQ(std::get<3>(*pair), 1200);
  EXPECT_EQ(std::get<4>(*pair), 800);
  auto roles = w->query_all(
      "SELECT i.filename, i.role, i.rel_path, i.bytes, i.verified_at IS NULL FROM "
      "cat_file_instances i JOIN cat_assets a ON a.id = i.asset_id WHERE a.content_hash = ?1 "
      "ORDER BY i.filename",
      [](db::Statement& s) {
        return std::tuple(s.text(0), s.text(1), s.text(2), s.int64(3), s.int64(4));
      },
      hash);
  ASSERT_TRUE(roles);
  ASSERT_EQ(roles->size(), 2u);
  // The last value is 1 because verified_at is still NULL after a first ingest.
  EXPECT_EQ((*roles)[0], std::tuple(std::string("IMG_0001.NEF"), std::string("raw"),
                                    rel_to_root(a / "IMG_0001.NEF"), int64_t(5000), int64_t(1)));
  EXPECT_EQ(std::get<1>((*roles)[1]), "jpeg");

  // The copy elsewhere joined the JPEG's asset (the JPEG alone is not the pair's primary).
  EXPECT_EQ(*w->query_one(
                "SELECT COUNT(*) FROM cat_file_instances i JOIN cat_assets a ON a.id = "
                "i.asset_id WHERE a.content_hash = ?1",
                [](db::Statement& s) { return s.int64(0); }, sha256_of(dup / "copy.jpg")),
            1);
  // Orientation 6: stored upright.
  auto rot = w->query_one(
      "SELECT width, height FROM cat_assets WHERE content_hash = ?1",
      [](db::Statement& s) { return std::pair(s.int64(0), s.int64(1)); }, sha256_of(a / "rot.jpg"));
  ASSERT_TRUE(rot);
  // The file is 600 by 400, and orientation 6 turns it a quarter, so width and height change
  // places.
  EXPECT_EQ(*rot, std::pair(int64_t(400), int64_t(600)));

  // Derivative rows and files.
  auto ders = w->query_all(
      "SELECT d.kind, d.file_path, d.bytes, d.gen_dim, d.gen_quality FROM cat_derivatives d JOIN "
      "cat_assets a ON a.id = d.asset_id WHERE a.content_hash = ?1 ORDER BY d.kind",
      [](db::Statement& s) {
        return std::tuple(s.text(0), s.text(1), s.int64(2), s.int64(3), s.int64(4));
      },
      hash);
  ASSERT_TRUE(ders);
  ASSERT_EQ(ders->size(), 2u);
  // Derivatives are spread over subfolders named after the first two characters of the hash.
  const fs::path dir = db.dir().path() / "catalog-derivatives" / hash.substr(0, 2);
  EXPECT_EQ((*ders)[0], std::tuple(std::string("preview"), (dir / (hash + "-p.jpg")).string(),
                                   int64_t(fs::file_size(dir / (hash + "-p.jpg"))), int64_t(2048),
                                   int64_t(80)));
  EXPECT_EQ((*ders)[1],
            std::tuple(std::string("thumb"), (dir / (hash + "-t.jpg")).string(),
                       int64_t(fs::file_size(dir / (hash + "-t.jpg"))), int64_t(512), int64_t(80)));
  // gen_dim is a limit on the longer side, not the resulting size. The 1200 pixel photo is under
  // 2048 and keeps its width, while the thumb is reduced to 512 wide and 800 * 512 / 1200 = 341
  // high.
  EXPECT_EQ(decoded_info(dir / (hash + "-p.jpg")).width, 1200u);
  EXPECT_EQ(decoded_info(dir / (hash + "-t.jpg")).width, 512u);
  EXPECT_EQ(decoded_info(dir / (hash + "-t.jpg")).height, 341u);
  // Failed makes leave neither rows nor partial files.
  EXPECT_EQ(*w->query_one("SELECT COUNT(*) FROM cat_derivatives",
                          [](db::Statement& s) { return s.int64(0); }),
            2 * 5);
  // A leftover temporary file with another extension would show up here, as would a folder with an
  // extension.
  for (auto& e : fs::recursive_directory_iterator(db.dir().path() / "catalog-derivatives"))
    EXPECT_EQ(e.path().extension(), e.is_directory() ? "" : ".jpg") << e.path();
  auto volume =
      w->query_one("SELECT volume_uuid, label, mount_path FROM cat_volumes",
                   [](db::Statement& s) { return std::tuple(s.text(0), s.text(1), s.text(2)); });
  EXPECT_EQ(*volume,
            std::tuple(std::string("path:/"), std::string("Internal Disk"), std::string("/")));

  // Events: scan, one metadata batch over the 8 groups, no ingest (fewer than 10), done.
  auto all = progress();
  // Stops the test before front() and back() could be called on an empty list.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(
      all.front().dump(),
      Json({{"phase", "scan"}, {"done", 0}, {"total", 0}, {"current", photos.path().string()}})
          .dump());
  EXPECT_EQ(progress("metadata").size(), 1u);
  EXPECT_EQ(progress("metadata")[0]["total"], 8);
  EXPECT_TRUE(progress("ingest").empty());
  EXPECT_EQ(all.back().dump(),
            Json({{"phase", "done"}, {"done", 8}, {"total", 8}, {"current", ""}}).dump());
}

TEST_F(IngestTest, SecondRunSkipsUnchangedGroupsAndASizeChangeIngestsAgain) {
  // Twelve photos, because ingest progress is reported at the tenth group and smaller folders send
  // none.
  for (int i = 0; i < 12; ++i)
    write_test_photo(photos / "card" / ("IMG_" + std::to_string(100 + i) + ".jpg"), 64 + i, 48);
  Json first = ingest(photos.path());
  EXPECT_EQ(first["new_assets"], 12);
  EXPECT_EQ(progress("ingest").size(), 1u);  // done 10 only
  EXPECT_EQ(progress("ingest")[0]["done"], 10);

  // Without this the events of the first run would be counted with those of the second.
  clear_events();
  Json second = ingest(photos.path());
  EXPECT_EQ(second["groups"], 12);
  EXPECT_EQ(second["skipped_unchanged"], 12);
  EXPECT_EQ(second["new_assets"], 0);
  EXPECT_EQ(second["existing_assets"], 0);
  EXPECT_EQ(second["instances_written"], 0);
  ASSERT_EQ(progress("ingest").size(), 1u);
  // Skipped groups count towards progress too, so the tenth one still sends an event, with a fixed
  // text in place of a path.
  EXPECT_EQ(progress("ingest")[0]["current"], "(unchanged)");
  EXPECT_TRUE(progress("metadata").empty());  // nothing left to read
  // A first insert leaves verified_at NULL and a skipped group is not written at all, so no row
  // has it set yet.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE verified_at IS NOT NULL"), 0);

  // A new size at a known place: the instance moves to the new asset, the old one is swept.
  const fs::path changed = photos / "card" / "IMG_105.jpg";
  // Taken before the photo is overwritten; afterwards the old hash could no longer be computed
  // from the file.
  std::string old_hash = sha256_of(changed);
  write_test_photo(changed, 200, 150);
  clear_events();
  Json third = ingest(photos.path());
  EXPECT_EQ(third["skipped_unchanged"], 11);
  EXPECT_EQ(third["new_assets"], 1);
  EXPECT_EQ(third["instances_written"], 1);
  EXPECT_EQ(third["orphans_removed"], 1);
  // One asset came and one went, so the total is still 12.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 12);
  // Only the rewritten instance is marked, since it was the one row written over an existing
  // place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances WHERE verified_at IS NOT NULL"), 1);
  const fs::path old_dir = db.dir().path() / "catalog-derivatives" / old_hash.substr(0, 2);
  // Sweeping an asset removes its derivative files from disk as well as its rows.
  EXPECT_FALSE(fs::exists(old_dir / (old_hash + "-p.jpg")));
  EXPECT_FALSE(fs::exists(old_dir / (old_hash + "-t.jpg")));
}

TEST_F(IngestTest, CancelStopsTheWorkersAndStillSweepsAndSendsDone) {
  for (int i = 0; i < 60; ++i)
    write_test_photo(photos / ("p" + std::to_string(i) + ".jpg"), 40 + i, 30);
  // The first ingest event comes at the tenth group, so the cancel lands in the middle of the run
  // with most of the 60 photos still waiting.
  on_event = [](const Json& e) {
    if (e["phase"] == "ingest") CATALOG_CANCEL.store(true);
  };
  Json r = ingest(photos.path());
  EXPECT_EQ(r["cancelled"], true);
  const int64_t made = r["new_assets"].get<int64_t>();
  // The floor is nine, so the test holds whether or not the group that raised the event is itself
  // stored.
  EXPECT_GE(made, 9);
  // At most one more group per worker after the tenth was taken.
  EXPECT_LE(made, 10 + int64_t(catalog::catalog_worker_count()));
  // Every asset reported as new is in the table, so cancelling neither loses nor half-counts one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), made);
  EXPECT_EQ(progress().back()["phase"], "done");
  // The closing event reports all 60 groups as done even though the run stopped early.
  EXPECT_EQ(progress().back()["done"], 60);

  // The hook would cancel the second run as well, and the flag keeps its value between runs, so
  // both are reset.
  on_event = nullptr;
  CATALOG_CANCEL.store(false);
  Json rest = ingest(photos.path());
  EXPECT_EQ(rest["cancelled"], false);
  // What the cancelled run stored is kept: the second run skips exactly those groups and adds the
  // rest.
  EXPECT_EQ(rest["skipped_unchanged"], made);
  EXPECT_EQ(rest["new_assets"], 60 - made);
}

TEST_F(IngestTest, UnreadableAndNonUtf8FilesAreReportedAndTheRestCatalogued) {
  write_test_photo(photos / "ok.jpg", 64, 48);
  write_test_photo(photos / "locked.jpg", 66, 48);
  write_test_photo(photos / "two\xff.jpg", 50, 40);
  write_test_photo(photos / "two\xfe.jpg", 60, 40);
  ::chmod((photos / "locked.jpg").c_str(), 0);
  // Root can read a file whatever its mode, so when the test runs as root locked.jpg is catalogued
  // like any other and gives no error.
  const bool can_lock = ::geteuid() != 0;
  Json r = ingest(photos.path());
  ::chmod((photos / "locked.jpg").c_str(), 0644);
  EXPECT_EQ(r["new_assets"], can_lock ? 1 : 2);
  auto errors = strings(r["hash_errors"]);
  std::sort(errors.begin(), errors.end());
  // The bytes ff and fe are each shown as the replacement character U+FFFD, so two different files
  // give the same message twice.
  std::vector<std::string> want = {
      (photos / "two\xEF\xBF\xBD.jpg").string() + ": file name is not valid UTF-8",
      (photos / "two\xEF\xBF\xBD.jpg").string() + ": file name is not valid UTF-8"};
  if (can_lock) {
    auto p = (photos / "locked.jpg").string();
    want.push_back(p + ": open " + p);
  }
  // Both lists are sorted because the order in which errors are reported is not part of the check.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(errors, want);
}

TEST_F(IngestTest, WithoutExiftoolRawOnlyGroupsStillGetTheirAssetButNoPreview) {
  write_test_photo(photos / "ok.jpg", 64, 48);
  write_file(photos / "DSC_1.NEF", std::string(3000, 'x'));
  const char* old_path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old_path ? old_path : "";
  // With an empty folder as PATH no external tool can be found. The folder has to exist until the
  // ingest is over.
  TempDir empty_bin;
  ::setenv("PATH", empty_bin.path().c_str(), 1);
  Json r = ingest(photos.path());
  ::setenv("PATH", saved.c_str(), 1);
  // Hashing and storing do not need exiftool, so the JPEG and the raw file both become assets.
  EXPECT_EQ(r["new_assets"], 2);
  EXPECT_TRUE(progress("metadata").empty());
  // The JPEG gets its derivatives without exiftool, so the raw file is the only one listed.
  ASSERT_EQ(r["derivative_errors"].size(), 1u);
  auto p = (photos / "DSC_1.NEF").string();
  EXPECT_TRUE(has_entry_starting(r["derivative_errors"], p + ": decode " + p + ": "))
      << r["derivative_errors"].dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_file_instances"), 2);
}

TEST_F(IngestTest, CommandRefusesASecondTaskAndAFileRoot) {
  write_test_photo(photos / "ok.jpg", 64, 48);
  // Goes through the command itself, so argument checks and the taking of the task slot are part
  // of what is tested.
  auto call = [&](Json args) {
    commands::CommandContext ctx("catalog_ingest", std::move(args), app);
    return commands::cmd_catalog_ingest(ctx);
  };
  {
    // Holding the slot stands in for a running task. The block ends its life, so the calls after
    // it are refused for their arguments and not for being busy.
    auto held = catalog::CatalogTaskSlot::try_take();
    ASSERT_TRUE(held);
    auto busy = call(Json{{"root", photos.path().string()}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().outermost(),
              "A catalog ingest is already running \xE2\x80\x94 watch the tasks tray.");
  }
  auto missing = call(Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().outermost().rfind("invalid args `root` for command `catalog_ingest`", 0), 0u);
  // A root that is a file and one that does not exist are refused with the same wording.
  auto file_root = call(Json{{"root", (photos / "ok.jpg").string()}});
  ASSERT_FALSE(file_root);
  EXPECT_EQ(file_root.error().outermost(), "not a folder: " + (photos / "ok.jpg").string());
  auto nowhere = call(Json{{"root", (photos / "nope").string()}});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().outermost(), "not a folder: " + (photos / "nope").string());
  // The flag was released each time: a real run goes through, and clears an old cancel.
  CATALOG_CANCEL.store(true);
  auto ok = call(Json{{"root", photos.path().string()}});
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ((*ok)["new_assets"], 1);
  // The slot is free again after a successful run, as it was after the refused ones.
  EXPECT_FALSE(catalog::CATALOG_TASK_BUSY.load());

  commands::CommandContext cancel_ctx("catalog_ingest_cancel", Json::object(), app);
  auto cancelled = commands::cmd_catalog_ingest_cancel(cancel_ctx);
  ASSERT_TRUE(cancelled);
  // Cancelling answers null and sets the flag even when no run is active.
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_TRUE(CATALOG_CANCEL.load());
}

TEST_F(IngestTest, AnEmptyFolderWritesTheVolumeAndSendsOnlyScanAndDone) {
  fs::create_directories(photos / "empty");
  Json r = ingest(photos / "empty");
  EXPECT_EQ(r["files_seen"], 0);
  EXPECT_EQ(r["groups"], 0);
  // The volume is recorded even though there is nothing on it to catalogue.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_volumes"), 1);
  auto all = progress();
  // Guards the two index accesses below.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["phase"], "scan");
  EXPECT_EQ(all[1]["phase"], "done");
}

}  // namespace
}  // namespace quillmar::testing
