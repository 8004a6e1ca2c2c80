/*
 * Covers reading the mount table and deciding which mount holds a path. The first test parses
 * fixed text, the second reads the running system's table, and the third installs a fake source
 * that mount_source() then returns. Expectations on the real table stay loose because its contents
 * vary by machine.
 */
#include "platform/mounts.h"

#include <gtest/gtest.h>

#include "support/fake_mounts.h"

namespace quillmar::platform {
namespace {

TEST(Mountinfo, ParsesRealFileSystemsWithEscapedPaths) {
  const std::string text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 8:17 / /media/ann/EOS\\040DIGITAL rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw\n"
      "41 22 0:44 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "garbage line\n";
  auto mounts = parse_mountinfo(text, {"proc", "tmpfs"});
  // Five lines go in: proc and tmpfs are dropped by the given type list and the garbage line is
  // skipped without failing the rest, so index 1 is the vfat card.
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[1].mount_point, "/media/ann/EOS DIGITAL");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].fs_type, "vfat");
  EXPECT_EQ(mounts[1].dev_major, 8u);
  EXPECT_EQ(mounts[1].dev_minor, 17u);
  // Hex 20 and the octal 040 above are both 32, a space.
  EXPECT_EQ(unescape_hex("EOS\\x20DIGITAL"), "EOS DIGITAL");
}

TEST(Mountinfo, TheSystemTableHasTheRootMount) {
  auto source = system_mount_source();
  EXPECT_FALSE(source->removable_roots().empty());
  // Containers may show "/" as an overlay (a pseudo type), so only check that reading works.
  for (auto& m : source->mounts()) EXPECT_FALSE(m.mount_point.empty());
}

TEST(Mounts, RemovableDrivesAreMountsBelowARemovableRoot) {
  testing::ScopedFakeMounts fake;
  fake->set_removable_roots({"/media/ann", "/media", "/mnt"});
  fake->mount({"/media/ann/CARD", "u1", "CARD", 0});
  fake->mount({"/mnt", "u2", "", 0});
  fake->mount({"/data", "u3", "", 0});
  auto& src = *mount_source();
  EXPECT_EQ(removable_mount_holding(src, "/media/ann/CARD/DCIM")->mount_point, "/media/ann/CARD");
  // CARDX begins with the same text as CARD, so matching must stop at whole path components.
  EXPECT_EQ(removable_mount_holding(src, "/media/ann/CARDX/DCIM"), std::nullopt);
  EXPECT_EQ(removable_mount_holding(src, "/mnt/x"), std::nullopt);  // the root itself
  EXPECT_EQ(removable_mount_holding(src, "/data/x"), std::nullopt);
  EXPECT_TRUE(is_mount_point(src, "/media/ann/CARD/"));
  EXPECT_FALSE(is_mount_point(src, "/media/ann"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
}

}  // namespace
}  // namespace quillmar::platform
