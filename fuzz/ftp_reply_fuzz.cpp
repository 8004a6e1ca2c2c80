// libFuzzer target: FTP replies and passive-mode answers over arbitrary server bytes. Every
// complete reply consumes at least its first line and never more than the input; the bytes
// are fed the way the client reads them, one piece after another.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftp/reply.h"

using namespace quillmar::ftp;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copy into an exact-size heap buffer so a read past the end is caught.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string_view rest(bytes);
  while (!rest.empty()) {
    FtpReply reply;
    size_t used = 0;
    ReplyParse state = parse_reply(rest, reply, used);
    if (state != ReplyParse::Complete) break;
    check(used > 0 && used <= rest.size());
    check(reply.code >= 100 && reply.code <= 999);
    check(rest[used - 1] == '\n');
    (void)parse_pasv_port(reply.text);
    rest.remove_prefix(used);
  }
  if (auto port = parse_pasv_port(bytes)) check(*port <= 65535);
  return 0;
}
