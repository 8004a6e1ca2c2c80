/*
 * Fills buffers from getrandom and renders random bytes as hex; a failure reaches the caller as an
 * error value.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace quillmar::platform {

Status fill_random(uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    // getrandom may return fewer bytes than asked, so each round continues after those already
    // written.
    ssize_t got = ::getrandom(out + done, len - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("system random source failed: {}", std::strerror(errno)));
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

Result<std::string> random_hex(size_t bytes) {
  std::vector<uint8_t> buf(bytes);
  QTRY_VOID(fill_random(buf.data(), buf.size()));
  std::string out;
  out.reserve(bytes * 2);
  // Two digits each, so 10 becomes 0a.
  for (uint8_t b : buf) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace quillmar::platform
