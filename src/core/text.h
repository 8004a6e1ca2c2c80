#pragma once
// Text from outside as UTF-8: well-formed sequences (Unicode's table: no overlong forms, no
// surrogates, nothing past U+10FFFF), validation with readable failure texts, lossy decoding,
// Unicode White_Space trimming, and lower-casing (full Unicode and ASCII only).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

namespace utf8_detail {

// What a lead byte asks of the bytes after it: the sequence length (0 when the byte leads
// nothing) and the range its second byte must fall in.
struct Lead {
  unsigned length, lo, hi;
};

constexpr Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `p` (before `end`, which lies past `p`) begin a well-formed sequence:
// the whole sequence when it is one, else the longest start of one (0 for a byte that leads
// nothing).
inline size_t well_formed_prefix(const char* p, const char* end) {
  const Lead lead = lead_of(static_cast<unsigned char>(*p));
  if (lead.length <= 1) return lead.length;
  size_t k = 1;
  while (k < lead.length && end - p > static_cast<ptrdiff_t>(k)) {
    const unsigned b = static_cast<unsigned char>(p[k]);
    const unsigned lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
    if (b < lo || b > hi) break;
    ++k;
  }
  return k;
}

}  // namespace utf8_detail

// The length (1 to 4) of the well-formed sequence that starts at `p`, or 0 when the bytes up
// to `end` are none there.
inline size_t utf8_sequence_length(const char* p, const char* end) {
  const size_t length = utf8_detail::lead_of(static_cast<unsigned char>(*p)).length;
  return length != 0 && utf8_detail::well_formed_prefix(p, end) == length ? length : 0;
}

// Nothing when `bytes` is valid UTF-8; otherwise a text such as
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::optional<std::string> utf8_error(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text with each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text;
// invalid bytes are never white space.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case mapping of the whole text (ICU, root locale): "ÉTÉ" gives "été",
// "İ" gives "i̇". Invalid UTF-8 sequences come out as U+FFFD.
std::string lower_full(std::string_view text);

// A-Z to a-z, every other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace quillmar
