// libFuzzer target: the sync server's HTTP request reader. The same bytes fed at once and in
// pieces must give the same outcome, and a complete request must respect the limits.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "sync/http_request.h"
#include "sync/query.h"

using namespace quillmar::sync;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  RequestLimits limits;
  limits.max_head_bytes = 512;
  limits.max_headers = 8;
  limits.max_body_bytes = 256;
  // The first byte picks the piece size; the rest is the connection's bytes.
  size_t piece = data[0] % 17 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  RequestParser whole(limits);
  whole.feed(bytes);
  RequestParser pieces(limits);
  for (size_t i = 0; i < bytes.size(); i += piece) pieces.feed(bytes.substr(i, piece));

  check(whole.state() == pieces.state());
  if (whole.state() == RequestParser::State::Failed) {
    check(whole.failure().status == pieces.failure().status);
    check(whole.failure().status >= 400 && whole.failure().status < 600);
  }
  if (whole.state() == RequestParser::State::Complete) {
    const HttpRequest& a = whole.request();
    const HttpRequest& b = pieces.request();
    check(a.method == b.method && a.target == b.target && a.version == b.version);
    check(a.headers.size() == b.headers.size() && a.body_bytes == b.body_bytes);
    check(a.headers.size() <= limits.max_headers);
    check(a.body_bytes <= limits.max_body_bytes);
    check(!a.target.empty() && a.target.find(' ') == std::string::npos);
    check(a.version == "HTTP/1.1" || a.version == "HTTP/1.0");
    // The target then goes through the query rules.
    (void)target_path(a.target);
    for (std::string_view key : {"since_ts", "since_id", "limit"})
      if (auto v = query_param(a.target, key)) check(quillmar::utf8_lossy(*v) == *v);
  }
  return 0;
}
