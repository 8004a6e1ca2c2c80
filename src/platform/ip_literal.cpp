/*
 * Lets inet_pton try the text as IPv4, then as IPv6; a bracketed address matches neither.
 */
#include "platform/ip_literal.h"

#include <arpa/inet.h>

namespace quillmar::platform {

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace quillmar::platform
