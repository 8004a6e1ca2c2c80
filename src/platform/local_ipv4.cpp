/*
 * Finds the local address by connecting a datagram socket and asking for its own name. Connecting
 * makes the kernel choose a route and put that route's source address in place of the wildcard set
 * by bind.
 */
#include "platform/local_ipv4.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmar::platform {

std::optional<std::string> local_ipv4_towards(const std::string& probe_ipv4, unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(port);
  // The steps run in order and stop at the first failure, leaving `out` empty; text that is not
  // dotted IPv4 stops at inet_pton. Every outcome reaches the close below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, probe_ipv4.c_str(), &dest.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
      out = text;
  }
  ::close(fd);
  return out;
}

}  // namespace quillmar::platform
