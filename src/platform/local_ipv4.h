#pragma once
// The machine's local IPv4 address as the routing table picks it: a UDP socket "connected"
// to an outside address (which sends nothing) reports the interface address that traffic
// there would leave from.

#include <optional>
#include <string>

namespace quillmar::platform {

// The dotted-decimal local address for a route to `probe_ipv4`:`port`, or none when there is
// no route or any socket call fails.
std::optional<std::string> local_ipv4_towards(const std::string& probe_ipv4, unsigned short port);

}  // namespace quillmar::platform
