/*
 * Picks the path, decoded query parameters and strict 64-bit integers out of request text. A
 * parameter is located in the raw target and only then decoded, so an escaped "&" inside a value
 * cannot split it.
 */
#include "sync/query.h"

#include <limits>

#include "core/text.h"

namespace quillmar::sync {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view target_path(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    size_t end = amp == std::string_view::npos ? query.size() : amp;
    std::string_view piece = query.substr(start, end - start);
    size_t eq = piece.find('=');
    // The first match wins: "limit=5&limit=9" yields "5". A key with nothing after its "=" yields
    // an empty string, not none.
    if (eq != std::string_view::npos && piece.substr(0, eq) == key)
      return decode_query_value(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  // A single pass, so decoded output is not decoded again: "%2541" becomes "%41". An escape cut
  // short, as in "100%", stays literal.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
               hex_value(raw[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Converted only after all bytes are collected, since one UTF-8 character may be spread over
  // several escapes, such as "%C3%A9".
  return utf8_lossy(bytes);
}

std::optional<int64_t> parse_strict_i64(std::string_view text) {
  bool negative = false;
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined; the next test does the same
    // for subtracting the digit.
    if (value < kMin / 10) return std::nullopt;
    value *= 10;
    if (value < kMin + digit) return std::nullopt;
    value -= digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" is refused while the same
  // digits after "-" are accepted.
  if (value == kMin) return std::nullopt;
  return -value;
}

}  // namespace quillmar::sync
