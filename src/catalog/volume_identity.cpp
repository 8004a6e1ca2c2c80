/*
 * Maps a folder to its volume and a file to its place on that volume, using the platform's mount
 * table. The mount point is found first; the identity and the relative paths are both derived from
 * it, so a drive with a UUID is known by the same UUID and relative paths wherever it is mounted.
 */
#include "catalog/volume_identity.h"

#include "core/text.h"
#include "platform/mounts.h"

namespace fs = std::filesystem;

namespace quillmar::catalog {

namespace {

// Walks backwards past the empty part a trailing "/" leaves: "/media/card/" gives "card", and "/"
// gives an empty text.
std::string last_component(const fs::path& p) {
  for (auto it = p.end(); it != p.begin();) {
    --it;
    auto s = it->string();
    if (!s.empty() && s != "/") return s;
  }
  return {};
}

}  // namespace

fs::path volume_mount_point(const fs::path& root) {
  auto source = platform::mount_source();
  // Normalising is purely textual: "." and ".." are folded, links are not resolved.
  auto mount = platform::removable_mount_holding(*source, root.lexically_normal().string());
  if (mount) return mount->mount_point;
  return "/";
}

VolumeIdentity fallback_volume_identity(const fs::path& mount_point) {
  VolumeIdentity id;
  id.mount_path = mount_point.string();
  id.volume_uuid = "path:" + id.mount_path;
  id.label = last_component(mount_point);
  if (id.label.empty()) id.label = "Internal Disk";
  return id;
}

VolumeIdentity probe_volume_identity(const fs::path& mount_point) {
  const std::string mp = mount_point.string();
  if (mp == "/") return fallback_volume_identity(mount_point);
  auto source = platform::mount_source();
  std::optional<platform::MountEntry> entry;
  for (auto& m : source->mounts())
    if (m.mount_point == mp) entry = m;  // the last mount over a point is the visible one
  if (!entry) return fallback_volume_identity(mount_point);
  auto uuid = source->uuid_of(*entry);
  if (!uuid || uuid->empty()) return fallback_volume_identity(mount_point);
  VolumeIdentity id;
  id.volume_uuid = *uuid;
  id.mount_path = mp;
  auto label = source->label_of(*entry);
  id.label = label && !label->empty() ? utf8_lossy(*label) : last_component(mount_point);
  if (id.label.empty()) id.label = "Untitled";
  id.total_bytes = source->total_bytes(mp);
  return id;
}

std::string relative_path_on_volume(const fs::path& file, const fs::path& mount_point) {
  auto f = file.begin();
  for (auto m = mount_point.begin(); m != mount_point.end(); ++m) {
    if (m->empty()) continue;  // trailing "/"
    // Whole components are compared, so "/media/card2/a.jpg" is not under "/media/card", while
    // "/media/card/x/a.jpg" gives "x/a.jpg".
    if (f == file.end() || *f != *m) return utf8_lossy(file.string());
    ++f;
  }
  std::string out;
  for (; f != file.end(); ++f) {
    if (f->empty()) continue;
    if (!out.empty()) out += '/';
    out += f->string();
  }
  return utf8_lossy(out);
}

}  // namespace quillmar::catalog
