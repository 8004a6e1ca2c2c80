/*
 * Answers the platform's mount queries from an in-memory list of drives. One mutex guards the
 * drives and the removable roots, so a test can mount and unmount while other threads query. The
 * two lists are independent: mounting a drive does not make its folder a removable root.
 * ScopedFakeMounts installs the fake when constructed and takes it out when destroyed.
 */
#include "support/fake_mounts.h"

#include <algorithm>

namespace quillmar::testing {

std::vector<platform::MountEntry> FakeMountSource::mounts() {
  std::lock_guard lock(mutex_);
  std::vector<platform::MountEntry> out;
  out.push_back({"/", "/dev/root", "ext4", 8, 1});
  // Minors follow list order, 8:16 for the first drive and 8:17 for the next, so they shift when
  // an earlier drive is unmounted.
  unsigned minor = 16;
  for (auto& d : drives_) out.push_back({d.mount_point, "/dev/fake", d.fs_type, 8, minor++});
  return out;
}

std::vector<std::string> FakeMountSource::removable_roots() {
  std::lock_guard lock(mutex_);
  return roots_;
}

// The caller must hold mutex_ and use the pointer only under that lock, as mount() and unmount()
// can move the elements. Of two drives at one mount point, the first wins.
const FakeMountSource::Drive* FakeMountSource::find(const std::string& mount_point) const {
  for (auto& d : drives_)
    if (d.mount_point == mount_point) return &d;
  return nullptr;
}

std::optional<std::string> FakeMountSource::uuid_of(const platform::MountEntry& m) {
  std::lock_guard lock(mutex_);
  auto d = find(m.mount_point);
  if (!d || d->uuid.empty()) return std::nullopt;
  return d->uuid;
}

std::optional<std::string> FakeMountSource::label_of(const platform::MountEntry& m) {
  std::lock_guard lock(mutex_);
  auto d = find(m.mount_point);
  if (!d || d->label.empty()) return std::nullopt;
  return d->label;
}

std::optional<int64_t> FakeMountSource::total_bytes(const std::string& mount_point) {
  std::lock_guard lock(mutex_);
  auto d = find(mount_point);
  // A size of 0 is reported as unknown.
  if (!d || !d->total_bytes) return std::nullopt;
  return d->total_bytes;
}

bool FakeMountSource::removable_device(const platform::MountEntry& m) {
  std::lock_guard lock(mutex_);
  auto d = find(m.mount_point);
  return d && d->removable_device;
}

void FakeMountSource::set_removable_roots(std::vector<std::string> roots) {
  std::lock_guard lock(mutex_);
  roots_ = std::move(roots);
}

void FakeMountSource::mount(Drive drive) {
  std::lock_guard lock(mutex_);
  drives_.push_back(std::move(drive));
}

// Drops all drives at this mount point, duplicates included; an unknown one changes nothing.
void FakeMountSource::unmount(const std::string& mount_point) {
  std::lock_guard lock(mutex_);
  drives_.erase(std::remove_if(drives_.begin(), drives_.end(),
                               [&](const Drive& d) { return d.mount_point == mount_point; }),
                drives_.end());
}

ScopedFakeMounts::ScopedFakeMounts() : fake_(std::make_shared<FakeMountSource>()) {
  platform::set_mount_source(fake_);
}

ScopedFakeMounts::~ScopedFakeMounts() {
  platform::set_mount_source(nullptr);
}

}  // namespace quillmar::testing
