#pragma once
// Whether a host name is an address written out (IPv4 dotted or IPv6), which a certificate
// names as an IP entry rather than a DNS name.

#include <string>

namespace quillmar::platform {

bool is_ip_literal(const std::string& host);

}  // namespace quillmar::platform
