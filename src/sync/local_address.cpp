#include "sync/local_address.h"

#include "platform/local_ipv4.h"

namespace quillmar::sync {

namespace {
// Only the route towards it matters: a UDP "connect" picks the interface and sends no
// datagram. A documentation address (TEST-NET-2) belongs to nobody and follows the default
// route like any outside address.
constexpr const char* kProbeAddress = "198.51.100.1";
constexpr unsigned short kProbePort = 80;
}  // namespace

std::string discover_local_ipv4() {
  return platform::local_ipv4_towards(kProbeAddress, kProbePort)
      .value_or(std::string(kFallbackHost));
}

}  // namespace quillmar::sync
