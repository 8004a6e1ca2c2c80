// libFuzzer target: query values and strict integers. Decoded values are always valid UTF-8,
// and the integer reader agrees with a reference built on std::from_chars.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "sync/query.h"

using namespace quillmar::sync;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::optional<int64_t> reference_i64(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty() || (s[0] == '-' && s.size() == 1)) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Up to the first newline: the key; the rest: the request target.
  size_t nl = in.find('\n');
  std::string_view key =
      nl == std::string_view::npos ? std::string_view("limit") : in.substr(0, nl);
  std::string_view target = nl == std::string_view::npos ? in : in.substr(nl + 1);

  std::string_view path = target_path(target);
  check(path.size() <= target.size() && path.find('?') == std::string_view::npos);
  if (auto v = query_param(target, key)) {
    check(quillmar::utf8_lossy(*v) == *v);
    check(parse_strict_i64(*v) == reference_i64(*v));
  }
  std::string decoded = decode_query_value(target);
  check(quillmar::utf8_lossy(decoded) == decoded);
  check(parse_strict_i64(target) == reference_i64(target));
  return 0;
}
