/*
 * Turns the mount table into the two drive lists of the browser. `enumerate_drives` builds one
 * record per mount point from the mount source; `list_volumes` narrows these to removable camera
 * cards, and `list_mounts` keeps all but the one at "/" and flags the cards. Whether a drive is a
 * card is read from the folders at its root, not from the mount source.
 */
#include "commands/browse/drives.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/text.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

namespace fs = std::filesystem;

namespace {

// One of these at the root is enough. Letter case matters wherever the mounted file system tells
// it apart.
constexpr std::array<std::string_view, 7> kCameraFolders = {"DCIM",   "MISC",   "AVCHD", "PRIVATE",
                                                            "XDROOT", "M4ROOT", "BDMV"};

bool is_remote_type(const std::string& type) {
  return type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" ||
         type == "fuse.sshfs";
}

// The order decides: a network type settles the kind before the source is asked about a device,
// and Fixed is what remains when neither removable check holds.
DriveKind kind_of(platform::MountSource& source, const platform::MountEntry& m) {
  if (is_remote_type(m.fs_type)) return DriveKind::Remote;
  if (source.removable_device(m)) return DriveKind::Removable;
  if (platform::removable_mount_holding(source, m.mount_point)) return DriveKind::Removable;
  return DriveKind::Fixed;
}

// "/media/CARD//" gives "CARD". For "/" nothing follows the slash, so the answer falls back to "/"
// and is not empty.
std::string last_component(const std::string& mount_point) {
  std::string trimmed = mount_point;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return name.empty() ? trimmed : name;
}

// Null when the size is unknown or negative. The sign is tested before the cast, which would turn
// -1 into a huge unsigned number.
Json total_bytes(platform::MountSource& source, const std::string& mount_point) {
  auto total = source.total_bytes(mount_point);
  if (!total || *total < 0) return nullptr;
  return static_cast<uint64_t>(*total);
}

Json entry(platform::MountSource& source, const DriveRoot& d) {
  Json out = Json::object();
  out["name"] = utf8_lossy(d.name);
  out["path"] = utf8_lossy(d.path);
  out["total_bytes"] = total_bytes(source, d.path);
  return out;
}

// By the fully lower-cased name, byte by byte; stable, so equal names keep mount order.
template <class T>
void sort_by_name(std::vector<T>& items, const std::function<const std::string&(const T&)>& name,
                  const std::function<bool(const T&)>& first = nullptr) {
  // Each key is computed once here, not again in every comparison.
  std::vector<std::pair<std::string, T>> keyed;
  for (auto& item : items) keyed.emplace_back(lower_full(utf8_lossy(name(item))), item);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // Items that satisfy `first` lead whatever their names: a card "Z" comes before a disk "A".
    // The keys decide only within each group.
    if (first && first(a.second) != first(b.second)) return first(a.second);
    return a.first < b.first;
  });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

}  // namespace

std::vector<DriveRoot> enumerate_drives(platform::MountSource& source) {
  std::vector<DriveRoot> out;
  for (auto& m : source.mounts()) {
    // Done before the folder check, so a file mounted over an earlier folder mount removes that
    // entry even though it adds none itself.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const DriveRoot& d) { return d.path == m.mount_point; }),
              out.end());
    if (!platform::is_folder(m.mount_point)) continue;
    DriveRoot d;
    auto label = source.label_of(m);
    d.name = label && !label->empty() ? *label : last_component(m.mount_point);
    d.path = m.mount_point;
    d.kind = kind_of(source, m);
    d.system = m.mount_point == "/";
    d.mount = m;
    out.push_back(std::move(d));
  }
  return out;
}

bool is_camera_card(const std::string& root) {
  for (auto folder : kCameraFolders)
    if (platform::is_folder(fs::path(root) / std::string(folder))) return true;
  return false;
}

Json list_volumes(platform::MountSource& source) {
  std::vector<DriveRoot> cards;
  // The card test comes last because it looks at the disk; fixed, network and system drives are
  // ruled out without it.
  for (auto& d : enumerate_drives(source))
    if (d.kind == DriveKind::Removable && !d.system && is_camera_card(d.path)) cards.push_back(d);
  sort_by_name<DriveRoot>(cards, [](const DriveRoot& d) -> const std::string& { return d.name; });
  Json out = Json::array();
  for (auto& d : cards) out.push_back(entry(source, d));
  return out;
}

Json list_mounts(platform::MountSource& source) {
  struct Kept {
    DriveRoot drive;
    bool camera = false;
  };
  std::vector<Kept> kept;
  // The flag is stored so that sorting does not look at the disk again. Every kind of drive is
  // tested here, so a network share with a "DCIM" folder is flagged too.
  for (auto& d : enumerate_drives(source))
    if (!d.system) kept.push_back({d, is_camera_card(d.path)});
  sort_by_name<Kept>(
      kept, [](const Kept& k) -> const std::string& { return k.drive.name; },
      [](const Kept& k) { return k.camera; });
  Json out = Json::array();
  for (auto& k : kept) {
    Json e = entry(source, k.drive);
    e["is_camera"] = k.camera;
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> cmd_browse_list_volumes(CommandContext&) {
  return list_volumes(*platform::mount_source());
}

Result<Json> cmd_browse_list_mounts(CommandContext&) {
  return list_mounts(*platform::mount_source());
}

}  // namespace quillmar::commands
