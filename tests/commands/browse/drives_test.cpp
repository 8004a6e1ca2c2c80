/*
 * Checks which drives are offered as camera cards, how the full drive list is ordered, and how a
 * drive is ejected. Drives are real temporary folders registered in a fake mount table, so camera
 * folders are looked up on disk while labels, sizes and flags come from the table. Ejecting runs
 * against a scripted ejector that records its steps, and the wait between tries is passed in as a
 * callback, so no device is touched and no time passes.
 */
#include "commands/browse/drives.h"

#include <gtest/gtest.h>

#include <deque>

#include "commands/browse/eject.h"
#include "support/fake_mounts.h"
#include "support/temp_dir.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::FakeMountSource;

struct DrivesTest : ::testing::Test {
  testing::TempDir tmp;
  testing::ScopedFakeMounts mounts;

  // Creates the folders on disk first and then mounts the drive there, filling in mount_point,
  // which callers leave unset. The name may hold slashes, as in media/deep, to place the drive
  // under a removable root.
  std::string drive(const std::string& name, FakeMountSource::Drive d,
                    std::vector<std::string> folders = {}) {
    fs::path point = tmp / name;
    fs::create_directories(point);
    for (auto& f : folders) fs::create_directories(point / f);
    d.mount_point = point.string();
    mounts->mount(d);
    return point.string();
  }
};

std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST_F(DrivesTest, CardsAreRemovableDrivesWithACameraFolder) {
  mounts->set_removable_roots({(tmp / "media").string()});
  // Removable by the disk's own flag, or by being mounted under a removable root.
  drive("zcard", {.label = "Zeta", .total_bytes = 4096, .removable_device = true}, {"DCIM"});
  // With no label the drive is named after its folder, bdmv, and a size of 0 is answered as null.
  drive("media/bdmv", {.label = "", .total_bytes = 0}, {"BDMV"});
  // The camera folder has to stand at the top of the drive; sub/DCIM does not make this one a
  // card.
  drive("media/deep", {.label = "Deep"}, {"sub/DCIM"});
  drive("archive", {.label = "Archive", .total_bytes = 1000}, {"DCIM"});  // fixed
  // A network file system is left out even with the removable flag and a DCIM folder.
  drive("nas", {.label = "nas", .fs_type = "nfs4", .removable_device = true}, {"DCIM"});
  drive("alpha", {.label = "alpha", .removable_device = true}, {"PRIVATE"});
  // A file inside the card folder list is no folder.
  drive("filecard", {.label = "FileCard", .removable_device = true});
  testing::write_file(tmp / "filecard" / "DCIM", "x");

  Json volumes = commands::list_volumes(*mounts);
  // Names are ordered without regard to case. Plain byte order would put Zeta first, since
  // capitals come before small letters.
  EXPECT_EQ(names(volumes), (std::vector<std::string>{"alpha", "bdmv", "Zeta"}));
  // Comparing the dumped text checks the order of the fields as well as their values.
  EXPECT_EQ(
      volumes[2].dump(),
      Json({{"name", "Zeta"}, {"path", (tmp / "zcard").string()}, {"total_bytes", 4096}}).dump());
  EXPECT_TRUE(volumes[1]["total_bytes"].is_null());
}

TEST_F(DrivesTest, MountsPutCardsFirstAndLeaveOutTheSystemDrive) {
  drive("d", {.label = "Archive", .total_bytes = 10});
  drive("z", {.label = "Card", .removable_device = true}, {"DCIM"});
  drive("b", {.label = "backup", .fs_type = "cifs"});
  drive("c", {.label = "\xC3\x89tude"});  // É sorts after the ASCII letters
  drive("same1", {.label = "Twin", .removable_device = true});
  drive("same2", {.label = "Twin", .removable_device = true});
  // Only a drive with a camera folder moves to the front. The Twin drives are removable but have
  // none, so they are sorted by name with the rest. The cifs share is listed here, whereas
  // list_volumes leaves network drives out.
  Json list = commands::list_mounts(*mounts);
  EXPECT_EQ(names(list), (std::vector<std::string>{"Card", "Archive", "backup", "Twin", "Twin",
                                                   "\xC3\x89tude"}));
  EXPECT_EQ(list[3]["path"], (tmp / "same1").string());  // equal names keep mount order
  EXPECT_TRUE(list[0]["is_camera"].get<bool>());
  EXPECT_FALSE(list[1]["is_camera"].get<bool>());
  std::vector<std::string> keys;
  for (auto& [k, v] : list[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "total_bytes", "is_camera"}));
  for (auto& e : list) EXPECT_NE(e["path"], "/");
}

TEST(CameraCard, FolderOrderAndDepth) {
  testing::TempDir tmp;
  EXPECT_FALSE(commands::is_camera_card(tmp.path().string()));
  // Every name gets a fresh folder, so that it has to be enough by itself and cannot pass thanks
  // to an earlier one.
  for (const char* f : {"DCIM", "MISC", "AVCHD", "PRIVATE", "XDROOT", "M4ROOT", "BDMV"}) {
    testing::TempDir card;
    fs::create_directory(card / f);
    EXPECT_TRUE(commands::is_camera_card(card.path().string())) << f;
  }
  EXPECT_FALSE(commands::is_camera_card((tmp / "missing").string()));
}

// A UDisks2 stand-in that answers each step from a script.
struct FakeEjector : platform::VolumeEjector {
  std::optional<platform::EjectFault> open_fault;
  // One entry is used up per unmount; an entry without a value is a success too.
  std::deque<std::optional<platform::EjectFault>> unmounts;  // empty: success
  std::optional<platform::EjectFault> power_fault;
  // Steps in the order they were asked for, with failed ones included, because they are recorded
  // before the fault is returned.
  std::vector<std::string> calls;

  struct Session : platform::EjectSession {
    // A reference to the ejector that made the session, which therefore has to outlive it. The
    // script and the record live there, so they carry on across sessions.
    FakeEjector& f;
    explicit Session(FakeEjector& f) : f(f) {}
    tl::expected<void, platform::EjectFault> unmount() override {
      f.calls.push_back("unmount");
      if (f.unmounts.empty()) return {};
      // Copied out first, because pop_front destroys the element.
      auto fault = f.unmounts.front();
      f.unmounts.pop_front();
      if (fault) return tl::unexpected(*fault);
      return {};
    }
    tl::expected<void, platform::EjectFault> power_off() override {
      f.calls.push_back("power_off");
      if (f.power_fault) return tl::unexpected(*f.power_fault);
      return {};
    }
  };
  tl::expected<std::unique_ptr<platform::EjectSession>, platform::EjectFault> open(
      const std::string& device) override {
    calls.push_back("open " + device);
    if (open_fault) return tl::unexpected(*open_fault);
    return std::make_unique<Session>(*this);
  }
};

TEST_F(DrivesTest, EjectRefusesAnythingButAMountedRemovableDrive) {
  std::string card = drive("card", {.label = "CARD", .removable_device = true}, {"DCIM"});
  std::string fixed = drive("fixed", {.label = "Disk"});
  // Messages quote the path as it was given, but trailing slashes do not matter for the lookup: //
  // is still the system drive, and the fixed drive is found with a slash after it. A folder inside
  // a card is not a mount point and is refused.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/", "Refusing to eject the system drive: /"},
      {"//", "Refusing to eject the system drive: //"},
      {"", "Refusing to eject non-volume path: "},
      {card + "/DCIM", "Refusing to eject non-volume path: " + card + "/DCIM"},
      {(tmp / "nothing").string(),
       "Refusing to eject non-volume path: " + (tmp / "nothing").string()},
      {fixed + "/", "Refusing to eject non-removable drive: " + fixed + "/"},
  };
  for (auto& c : cases) {
    FakeEjector ej;
    auto r = commands::eject_volume(c.path, *mounts, ej, [] {});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().outermost(), c.message);
    // No recorded call means the refusal came before the device was even opened.
    EXPECT_TRUE(ej.calls.empty()) << c.path;
  }

  FakeEjector ok;
  ASSERT_TRUE(commands::eject_volume(card + "//", *mounts, ok, [] {}));
  // The drive is unmounted before its power is cut; the other order could lose data that is still
  // to be written.
  EXPECT_EQ(ok.calls, (std::vector<std::string>{"open /dev/fake", "unmount", "power_off"}));
}

TEST_F(DrivesTest, EjectRetriesABusyDriveFiveTimes) {
  std::string card = drive("card", {.label = "CARD", .removable_device = true});
  // The flag in the middle marks the fault as busy, which is what allows another try. The number
  // ends up in the message.
  platform::EjectFault busy{16, true, "busy"};
  int pauses = 0;
  auto count = [&] { ++pauses; };

  FakeEjector later;  // busy twice, then free
  // Two faults and then an empty script: the third try succeeds, after two pauses.
  later.unmounts = {busy, busy};
  ASSERT_TRUE(commands::eject_volume(card, *mounts, later, count));
  EXPECT_EQ(pauses, 2);

  pauses = 0;
  FakeEjector held;
  // Six faults are scripted but five are used. A pause follows every busy answer, the fifth
  // included, so there are five pauses and not four.
  held.unmounts = {busy, busy, busy, busy, busy, busy};
  auto r = commands::eject_volume(card, *mounts, held, count);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "Drive " + card +
                                       ": is in use \xE2\x80\x94 close any windows or apps using "
                                       "it (error 16)");
  EXPECT_EQ(pauses, 5);
  EXPECT_EQ(std::count(held.calls.begin(), held.calls.end(), "unmount"), 5);

  FakeEjector no_open;
  no_open.open_fault = platform::EjectFault{2, false, "no device"};
  EXPECT_EQ(eject_volume(card, *mounts, no_open, count).error().outermost(),
            "Failed to open drive " + card + ": for eject (error 2)");
  FakeEjector broken;
  // One fault is scripted, so a second try would succeed. The error shows that a fault not marked
  // busy ends the eject at once.
  broken.unmounts = {platform::EjectFault{5, false, "io"}};
  EXPECT_EQ(eject_volume(card, *mounts, broken, count).error().outermost(),
            "Failed to dismount drive " + card + ": (error 5)");
  FakeEjector stuck;
  // The unmount succeeds here, but the eject still counts as failed when the power-off does.
  stuck.power_fault = platform::EjectFault{7, false, "no"};
  EXPECT_EQ(eject_volume(card, *mounts, stuck, count).error().outermost(),
            "Failed to eject drive " + card + ": (error 7)");
}

}  // namespace
}  // namespace quillmar::processing
