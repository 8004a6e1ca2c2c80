#pragma once
// The length of one well-formed UTF-8 sequence (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing past U+10FFFF).

#include <cstddef>

namespace quillmar {

// The length (2 to 4) of the sequence that starts at `p` with a byte of 0x80 or more, or 0
// when those bytes, up to `end`, are no well-formed sequence.
inline size_t utf8_sequence_length(const char* p, const char* end) {
  auto byte = [&](ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  auto in = [&](ptrdiff_t i, unsigned lo, unsigned hi) {
    return end - p > i && byte(i) >= lo && byte(i) <= hi;
  };
  const unsigned b = byte(0);
  if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace quillmar
