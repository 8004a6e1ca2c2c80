#pragma once
// A mount table for tests: drives "mounted" at folders of a temporary tree, with their UUIDs
// and labels, installed as the process-wide mount source while it lives.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts.h"

namespace quillmar::testing {

class FakeMountSource final : public platform::MountSource {
 public:
  struct Drive {
    std::string mount_point = "";
    std::string uuid = "";   // none when empty
    std::string label = "";  // none when empty
    int64_t total_bytes = 0;
    std::string fs_type = "vfat";
    bool removable_device = false;  // what /sys/block says of the disk
  };

  std::vector<platform::MountEntry> mounts() override;
  std::vector<std::string> removable_roots() override;
  std::optional<std::string> uuid_of(const platform::MountEntry& m) override;
  std::optional<std::string> label_of(const platform::MountEntry& m) override;
  std::optional<int64_t> total_bytes(const std::string& mount_point) override;
  bool removable_device(const platform::MountEntry& m) override;

  void set_removable_roots(std::vector<std::string> roots);
  void mount(Drive drive);
  void unmount(const std::string& mount_point);

 private:
  const Drive* find(const std::string& mount_point) const;
  mutable std::mutex mutex_;
  std::vector<std::string> roots_;
  std::vector<Drive> drives_;
};

// Installs a fake for the scope of a test and puts the system's source back afterwards.
class ScopedFakeMounts {
 public:
  ScopedFakeMounts();
  ~ScopedFakeMounts();
  FakeMountSource& operator*() { return *fake_; }
  FakeMountSource* operator->() { return fake_.get(); }

 private:
  std::shared_ptr<FakeMountSource> fake_;
};

}  // namespace quillmar::testing
