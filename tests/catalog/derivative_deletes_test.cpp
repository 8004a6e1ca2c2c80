// The records of derivative files whose rows went, and the start's sweep of them: it deletes the
// files of this program's own folder that no row names and that an earlier run wrote, and
// leaves every other file alone.

#include "catalog/derivative_deletes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "catalog/derivatives.h"
#include "commands/catalog/removals.h"
#include "db/files_to_delete.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::catalog {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A content hash as the ingest makes them: 64 lowercase hexadecimal characters.
std::string hex_hash(int n) {
  return fmt::format("{:02x}{:062x}", (n * 37) % 256, n);
}

class DerivativeDeletesTest : public testing::CatalogFixture {
 protected:
  fs::path root() const { return dir() / kDerivativesFolder; }

  fs::path own_path(const std::string& hash, const char* suffix) const {
    return root() / hash.substr(0, 2) / (hash + suffix);
  }

  // A file an earlier run wrote.
  static void write_old(const fs::path& path) {
    testing::write_file(path, "jpeg");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // An asset with a thumb and a preview at these paths, files written; answers its id.
  int64_t asset_at(const std::string& hash, const fs::path& thumb, const fs::path& preview) {
    const int64_t id = add_asset(hash);
    add_derivative(id, "thumb", thumb.string());
    add_derivative(id, "preview", preview.string());
    return id;
  }

  void remove_asset(int64_t id) { exec("DELETE FROM cat_assets WHERE id = " + std::to_string(id)); }

  // `n` assets of the hashes hex_hash(first) on, each with its two files written by an earlier
  // run, made in one transaction (with an instance each on `volume` in "x/" when given); answers
  // the files.
  std::vector<fs::path> assets_with_files(int first, int n, std::optional<int64_t> volume) {
    std::vector<fs::path> files;
    std::string values;
    for (int i = first; i < first + n; ++i) {
      const std::string h = hex_hash(i);
      values += fmt::format("{}('{}')", values.empty() ? "" : ",", h);
      for (const char* suffix : {"-t.jpg", "-p.jpg"}) {
        files.push_back(own_path(h, suffix));
        write_old(files.back());
      }
    }
    std::string sql = fmt::format(
        "BEGIN; CREATE TEMP TABLE made (h TEXT); INSERT INTO made VALUES {0}; INSERT INTO "
        "cat_assets (content_hash) SELECT h FROM made; INSERT INTO cat_derivatives (asset_id, "
        "kind, file_path) SELECT a.id, k.kind, '{1}/' || substr(a.content_hash, 1, 2) || '/' || "
        "a.content_hash || k.suffix FROM made JOIN cat_assets a ON a.content_hash = made.h, "
        "(SELECT 'thumb' AS kind, '-t.jpg' AS suffix UNION ALL SELECT 'preview', '-p.jpg') k;",
        values, root().string());
    if (volume)
      sql += fmt::format(
          " INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) SELECT "
          "a.id, {0}, 'x/' || a.id || '.jpg', a.id || '.jpg' FROM made JOIN cat_assets a ON "
          "a.content_hash = made.h;",
          *volume);
    exec(sql + " DROP TABLE made; COMMIT");
    return files;
  }

  int64_t last_record() {
    auto w = pool().writer();
    auto last = db::last_file_to_delete(*w);
    EXPECT_TRUE(last) << last.error().chain();
    return last ? *last : -1;
  }

  std::set<std::string> recorded() {
    auto w = pool().writer();
    auto rows = w->query_all("SELECT file_path FROM extra_cat_files_to_delete",
                             [](db::Statement& s) { return s.text(0); });
    EXPECT_TRUE(rows) << rows.error().chain();
    return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>();
  }
};

// Every way a derivative row goes records its path, in the deleting transaction: a cascade from
// its asset, a delete of the row itself, and another connection's writes, as the sqlite3 shell
// would make them; a rolled back delete records nothing.
TEST_F(DerivativeDeletesTest, EveryRowThatGoesIsRecordedInItsTransaction) {
  const std::string h1 = hex_hash(1), h2 = hex_hash(2), h3 = hex_hash(3);
  const int64_t a1 = asset_at(h1, own_path(h1, "-t.jpg"), own_path(h1, "-p.jpg"));
  const int64_t a2 = asset_at(h2, own_path(h2, "-t.jpg"), own_path(h2, "-p.jpg"));
  const int64_t a3 = asset_at(h3, own_path(h3, "-t.jpg"), own_path(h3, "-p.jpg"));
  EXPECT_TRUE(recorded().empty());

  exec("BEGIN; DELETE FROM cat_assets WHERE id = " + std::to_string(a3) + "; ROLLBACK");
  EXPECT_TRUE(recorded().empty());

  remove_asset(a1);
  exec("DELETE FROM cat_derivatives WHERE kind = 'thumb' AND asset_id = " + std::to_string(a2));
  {
    auto other = db::Connection::open(dir() / "harrowick-local.db", db::kWriterFlags, 5000);
    ASSERT_TRUE(other) << other.error().chain();
    ASSERT_TRUE(other->exec("PRAGMA foreign_keys = ON; DELETE FROM cat_assets WHERE id = " +
                            std::to_string(a3)));
  }
  EXPECT_EQ(recorded(), (std::set<std::string>{own_path(h1, "-t.jpg"), own_path(h1, "-p.jpg"),
                                               own_path(h2, "-t.jpg"), own_path(h3, "-t.jpg"),
                                               own_path(h3, "-p.jpg")}));
}

TEST_F(DerivativeDeletesTest, TheStartDeletesOnlyUnnamedOldFilesOfItsOwnFolder) {
  // 300 removed assets, more than one batch: both files of each go.
  const auto removed = assets_with_files(1000, 300, std::nullopt);
  exec("DELETE FROM cat_assets");

  // Files no removal may take, each recorded as the delete of its row left it.
  std::vector<fs::path> kept;
  auto recorded_and_kept = [&](const std::string& hash, const fs::path& thumb,
                               const fs::path& preview) {
    for (const auto& p : {thumb, preview})
      if (!fs::exists(p)) write_old(p);
    kept.push_back(thumb);
    kept.push_back(preview);
    remove_asset(asset_at(hash, thumb, preview));
  };
  const std::string out = hex_hash(1), in = hex_hash(2), upper = "AB" + hex_hash(3).substr(2);
  // Outside the folder: another folder of the data dir, and the user's own folder.
  recorded_and_kept(out, dir() / "thumbnails" / out.substr(0, 2) / (out + "-t.jpg"),
                    dir() / "photos" / (out + "-p.jpg"));
  // Spellings that are not this program's own paths, though some name files inside the folder.
  const std::string r = root().string();
  recorded_and_kept(in, r + "/" + in.substr(0, 2) + "//" + in + "-t.jpg",
                    r + "/./" + in.substr(0, 2) + "/" + in + "-p.jpg");
  recorded_and_kept(in, r + "/zz/" + in + "-t.jpg", r + "/" + in.substr(0, 2) + "/" + in + ".jpg");
  recorded_and_kept(upper, own_path(upper, "-t.jpg"), r + "/../" + in.substr(0, 2) + "-p.jpg");
  recorded_and_kept("..", r + "/../..-t.jpg", r + "/" + in.substr(0, 2) + "/../x-p.jpg");

  // Removed, then ingested again: the new asset's rows name the same files.
  const std::string again = hex_hash(4);
  remove_asset(asset_at(again, own_path(again, "-t.jpg"), own_path(again, "-p.jpg")));
  write_old(own_path(again, "-t.jpg"));
  write_old(own_path(again, "-p.jpg"));
  asset_at(again, own_path(again, "-t.jpg"), own_path(again, "-p.jpg"));
  kept.push_back(own_path(again, "-t.jpg"));
  kept.push_back(own_path(again, "-p.jpg"));

  // A folder where a file was, and files that were never written.
  const std::string odd = hex_hash(5), never = hex_hash(6);
  fs::create_directories(own_path(odd, "-t.jpg"));
  kept.push_back(own_path(odd, "-t.jpg"));
  remove_asset(asset_at(odd, own_path(odd, "-t.jpg"), own_path(odd, "-p.jpg")));
  remove_asset(asset_at(never, own_path(never, "-t.jpg"), own_path(never, "-p.jpg")));

  // Written since the cutoff: a writer of this run may be about to record it.
  const std::string fresh = hex_hash(7);
  testing::write_file(own_path(fresh, "-t.jpg"), "jpeg");
  testing::write_file(own_path(fresh, "-p.jpg"), "jpeg");
  remove_asset(asset_at(fresh, own_path(fresh, "-t.jpg"), own_path(fresh, "-p.jpg")));
  const auto cutoff = Clock::now() - std::chrono::minutes(10);

  // Recorded after the start read its last record: a removal of this run, left to it.
  const int64_t upto = last_record();
  const std::string late = hex_hash(8);
  write_old(own_path(late, "-t.jpg"));
  write_old(own_path(late, "-p.jpg"));
  remove_asset(asset_at(late, own_path(late, "-t.jpg"), own_path(late, "-p.jpg")));

  auto swept = sweep_leftover_derivatives(pool(), root(), upto, cutoff);
  ASSERT_TRUE(swept) << swept.error().chain();
  EXPECT_EQ(swept->files_removed, 600u);
  for (const auto& p : removed) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  for (const char* suffix : {"-t.jpg", "-p.jpg"}) {
    EXPECT_TRUE(fs::exists(own_path(fresh, suffix)));
    EXPECT_TRUE(fs::exists(own_path(late, suffix)));
  }
  EXPECT_EQ(recorded(),
            (std::set<std::string>{own_path(fresh, "-t.jpg"), own_path(fresh, "-p.jpg"),
                                   own_path(late, "-t.jpg"), own_path(late, "-p.jpg")}));

  // At a later start the fresh files are old, and the late ones are within reach.
  swept = sweep_leftover_derivatives(pool(), root(), last_record(),
                                     Clock::now() + std::chrono::minutes(10));
  ASSERT_TRUE(swept) << swept.error().chain();
  EXPECT_EQ(swept->files_removed, 4u);
  EXPECT_TRUE(recorded().empty());
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// What a sweep run from inside a removal works on.
struct SweepAtCommit {
  db::DbPool* pool = nullptr;
  fs::path root;
  int64_t upto = 0;
  Result<LeftoverSweep> swept = fail("not run");
};
SweepAtCommit* sweep_at_commit = nullptr;

// The start's sweep runs beside this run's removals, on another thread, and once more between a
// removal's commit and its file deletes: it takes only the records of earlier runs, so the
// removal still deletes and counts every file of its own, though the sweep could reach them.
TEST_F(DerivativeDeletesTest, TheStartLeavesThisRunsRemovalsTheirOwnFiles) {
  const auto left = assets_with_files(2000, 300, std::nullopt);
  exec("DELETE FROM cat_assets");
  const int64_t volume = add_volume("CARD", std::nullopt);
  const auto in_folder = assets_with_files(3000, 300, volume);
  const int64_t upto = last_record();

  SweepAtCommit at_commit{&pool(), root(), upto};
  sweep_at_commit = &at_commit;
  commands::after_removal_commit = +[] {
    sweep_at_commit->swept = sweep_leftover_derivatives(
        *sweep_at_commit->pool, sweep_at_commit->root, sweep_at_commit->upto, Clock::now());
  };
  Result<LeftoverSweep> beside = fail("not run");
  std::thread start(
      [&] { beside = sweep_leftover_derivatives(pool(), root(), upto, Clock::now()); });
  auto removed = commands::remove_folder(pool(), volume, "x");
  start.join();
  commands::after_removal_commit = nullptr;
  sweep_at_commit = nullptr;

  ASSERT_TRUE(removed) << removed.error().chain();
  ASSERT_TRUE(beside) << beside.error().chain();
  ASSERT_TRUE(at_commit.swept) << at_commit.swept.error().chain();
  EXPECT_EQ(removed->assets_removed, 300u);
  EXPECT_EQ(removed->derivative_files_removed, 600u);
  EXPECT_EQ(beside->files_removed + at_commit.swept->files_removed, 600u);
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : in_folder) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace quillmar::catalog
