#pragma once
// The address the phone should connect to.

#include <string>
#include <string_view>

namespace quillmar::sync {

inline constexpr std::string_view kFallbackHost = "127.0.0.1";

// The local IPv4 address of the interface that carries outside traffic, found afresh on
// every call; "127.0.0.1" when there is no network or no route. Sends nothing.
std::string discover_local_ipv4();

}  // namespace quillmar::sync
