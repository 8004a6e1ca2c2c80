/*
 * Validates, repairs and trims bytes that may not be UTF-8. The three public functions walk the
 * text through one shared step, sequence_length, which gives the length to advance by, or 0 and
 * details of the fault. They differ in what a fault does: utf8_error reports the first and stops,
 * utf8_lossy substitutes U+FFFD and goes on, and trim_white_space keeps the byte as text.
 */
#include "secrets/text_checks.h"

#include <fmt/format.h>

#include <cstdint>

namespace quillmar {

namespace {

// Length of the valid sequence starting at `i`, 0 when it is invalid there; `incomplete`
// is set when the text ends inside an otherwise valid sequence.
size_t sequence_length(std::string_view s, size_t i, bool& incomplete, size_t& valid_prefix) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  incomplete = false;
  valid_prefix = 0;
  if (c < 0x80) return 1;
  size_t need;
  // Some lead bytes narrow the second byte's range: E0 and F0 to refuse overlong forms, ED to
  // refuse surrogates, F4 to stay within U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    need = 2;
  else if (c == 0xE0)
    need = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC)
    need = 3;
  else if (c == 0xED)
    need = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF)
    need = 3;
  else if (c == 0xF0)
    need = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3)
    need = 4;
  else if (c == 0xF4)
    need = 4, hi = 0x8F;
  else
    return 0;
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      incomplete = true;
      return 0;
    }
    uint8_t x = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    // Leaves out the lead byte, so callers add 1: E2 82 41 ends with 1 here, a fault of 2 bytes.
    valid_prefix = k;
  }
  return need;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Checks nothing, so `len` must fit the bytes at `i`. E2 82 AC gives 0x20AC.
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1:
      return b(i);
    case 2:
      return (b(i) & 0x1F) << 6 | (b(i + 1) & 0x3F);
    case 3:
      return (b(i) & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
    default:
      return (b(i) & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 |
             (b(i + 3) & 0x3F);
  }
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    bool incomplete;
    size_t prefix;
    size_t len = sequence_length(bytes, i, incomplete, prefix);
    if (len == 0) {
      if (incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", prefix + 1, i);
    }
    i += len;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    bool incomplete;
    size_t prefix;
    size_t len = sequence_length(bytes, i, incomplete, prefix);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // A cut-off tail becomes one replacement; otherwise the byte that broke the sequence is read
      // again, so E2 82 41 keeps its "A".
      i += incomplete ? bytes.size() - i : prefix + 1;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // Walk code points from the front, then find the last non-space one.
  size_t start = 0, end = 0, i = 0;
  bool seen = false;
  while (i < text.size()) {
    bool incomplete;
    size_t prefix;
    size_t len = sequence_length(text, i, incomplete, prefix);
    if (len == 0) len = 1;  // not UTF-8 here: never white space
    // A stray 0x85 or 0xA0 would decode to a white space code point, so lone high bytes are ruled
    // out first.
    bool space = len == 1 && static_cast<uint8_t>(text[i]) >= 0x80
                     ? false
                     : is_white_space(decode_at(text, i, len));
    if (!space) {
      if (!seen) start = i, seen = true;
      // Inner spaces survive because only a non-space moves the end: " a b " gives start 1, end 4.
      end = i + len;
    }
    i += len;
  }
  return seen ? text.substr(start, end - start) : text.substr(0, 0);
}

}  // namespace quillmar
