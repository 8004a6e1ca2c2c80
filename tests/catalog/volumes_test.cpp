/*
 * Follows a drive from the first ingest of its photos through being unmounted and mounted
 * somewhere else. A fake mount table decides what is mounted, with the media folder as the
 * removable root. Ingesting creates the volume's row, and asking for the volume list reports
 * whether it is online and also moves the row to a new mount point when its UUID turns up there.
 */
#include "commands/catalog/volumes.h"

#include <gtest/gtest.h>

#include "catalog/volume_identity.h"
#include "catalog_test_support.h"
#include "core/log.h"
#include "support/photo_fixtures.h"

namespace quillmar::testing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

class VolumesTest : public CatalogTest {
 protected:
  VolumesTest() {
    // The cache is not part of the fixture, so an entry left by an earlier test could otherwise
    // answer for a drive here.
    commands::clear_volume_identity_cache();
    media = photos / "media";
    fs::create_directories(media);
    mounts->set_removable_roots({media.string()});
  }
  Json volumes() {
    commands::CommandContext ctx("catalog_volumes", Json::object(), app);
    auto r = commands::cmd_catalog_volumes(ctx);
    EXPECT_TRUE(r) << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  fs::path media;
};

TEST_F(VolumesTest, ARemovableDriveIsItsOwnVolumeAndIsFoundAgainByUuid) {
  const fs::path card = media / "CARD";
  write_test_photo(card / "DCIM" / "IMG_1.jpg", 64, 48);
  mounts->mount({card.string(), "1234-ABCD", "EOS_DIGITAL", 32000000000});
  Json r = ingest(card / "DCIM");
  EXPECT_EQ(r["volume_label"], "EOS_DIGITAL");
  {
    auto w = db.pool().writer();
    auto rel = w->query_one("SELECT rel_path FROM cat_file_instances",
                            [](db::Statement& s) { return s.text(0); });
    // The path is kept relative to the mount point, so it still holds after the drive moves to
    // CARD1 below.
    EXPECT_EQ(*rel, "DCIM/IMG_1.jpg");
  }
  Json v = volumes();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]["volume_uuid"], "1234-ABCD");
  EXPECT_EQ(v[0]["mount_path"], card.string());
  EXPECT_EQ(v[0]["total_bytes"], 32000000000);
  EXPECT_EQ(v[0]["is_online"], true);
  std::vector<std::string> keys;
  for (auto& [k, _] : v[0].items()) keys.push_back(k);
  // The expected order is not alphabetical: the order in which the command writes its fields is
  // checked too.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "volume_uuid", "label", "mount_path", "total_bytes",
                                      "last_seen_at", "created_at", "is_online"}));

  // Unplugged: the empty folder left behind does not make it online.
  mounts->unmount(card.string());
  EXPECT_EQ(volumes()[0]["is_online"], false);

  // Plugged in again at another mount point: re-linked by its UUID.
  const fs::path card1 = media / "CARD1";
  fs::rename(card, card1);
  mounts->mount({card1.string(), "1234-ABCD", "EOS_DIGITAL", 32000000000});
  std::vector<std::string> infos;
  log::init("info", "never");
  // Re-linking happens while the list is read, so the sink covers just that call. It refers to
  // infos on this stack frame and has to be taken off before the test ends.
  log::set_sink([&](log::Level level, std::string_view, std::string_view msg) {
    if (level == log::Level::Info) infos.emplace_back(msg);
  });
  Json moved = volumes();
  log::set_sink(nullptr);
  log::init_from_env();
  EXPECT_EQ(moved[0]["mount_path"], card1.string());
  EXPECT_EQ(moved[0]["is_online"], true);
  EXPECT_NE(std::find(infos.begin(), infos.end(),
                      "catalog: re-linked volume 'EOS_DIGITAL' to " + card1.string() + " by UUID"),
            infos.end());

  // A re-ingest at the new place updates the same row.
  Json again = ingest(card1 / "DCIM");
  EXPECT_EQ(again["skipped_unchanged"], 1);
  EXPECT_EQ(volumes().size(), 1u);
}

TEST_F(VolumesTest, ADriveWithoutUuidIsKnownByItsPathAndNeverReLinked) {
  const fs::path stick = media / "STICK";
  write_test_photo(stick / "a.jpg", 64, 48);
  // An empty UUID, an empty label and a size of 0 mean unknown. The path then serves as the UUID,
  // the folder name as the label, and the size is answered as null.
  mounts->mount({stick.string(), "", "", 0});
  Json r = ingest(stick);
  EXPECT_EQ(r["volume_label"], "STICK");
  Json v = volumes();
  EXPECT_EQ(v[0]["volume_uuid"], "path:" + stick.string());
  EXPECT_TRUE(v[0]["total_bytes"].is_null());
  mounts->unmount(stick.string());
  const fs::path other = media / "STICK2";
  fs::rename(stick, other);
  mounts->mount({other.string(), "", "", 0});
  // The identity is the old path, so nothing ties STICK2 to the stored row, though it holds the
  // same files.
  EXPECT_EQ(volumes()[0]["is_online"], false);
  EXPECT_EQ(volumes()[0]["mount_path"], stick.string());
}

TEST_F(VolumesTest, FoldersOutsideRemovableDrivesBelongToTheInternalDisk) {
  write_test_photo(photos / "home" / "a.jpg", 64, 48);
  EXPECT_EQ(catalog::volume_mount_point(photos / "home"), "/");
  // Lying under the removable root is not enough; without a mount there, the folder belongs to the
  // root disk.
  EXPECT_EQ(catalog::volume_mount_point(media / "not-mounted"), "/");
  auto id = catalog::probe_volume_identity("/");
  EXPECT_EQ(id.volume_uuid, "path:/");
  EXPECT_EQ(id.label, "Internal Disk");
  EXPECT_EQ(catalog::relative_path_on_volume("/media/u/CARD/DCIM/x.jpg", "/media/u/CARD"),
            "DCIM/x.jpg");
  // A path outside the mount point comes back whole instead of being cut.
  EXPECT_EQ(catalog::relative_path_on_volume("/other/x.jpg", "/media/u/CARD"), "/other/x.jpg");
  // Probing an identity stores nothing; no volume row exists until something is ingested.
  EXPECT_EQ(volumes(), Json::array());
}

}  // namespace
}  // namespace quillmar::testing
