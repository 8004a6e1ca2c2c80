#pragma once
// Unmounting a drive and powering it off through UDisks2 on the system bus. Tests replace
// the service with a fake.

#include <cstdint>
#include <memory>
#include <string>
#include <tl/expected.hpp>

namespace quillmar::platform {

// Why a step failed: the service's error code, and whether the device was busy (a program
// still holds files open on it).
struct EjectFault {
  uint32_t code = 0;
  bool busy = false;
  std::string text;
};

// One eject in progress: the drive's block device, found by `VolumeEjector::open`.
class EjectSession {
 public:
  virtual ~EjectSession() = default;
  virtual tl::expected<void, EjectFault> unmount() = 0;
  virtual tl::expected<void, EjectFault> power_off() = 0;
};

class VolumeEjector {
 public:
  virtual ~VolumeEjector() = default;
  // `device` is the mount's source, e.g. "/dev/sdb1".
  virtual tl::expected<std::unique_ptr<EjectSession>, EjectFault> open(
      const std::string& device) = 0;
};

// UDisks2 through GIO: Manager.ResolveDevice, Filesystem.Unmount, Drive.PowerOff.
std::shared_ptr<VolumeEjector> udisks_ejector();

}  // namespace quillmar::platform
