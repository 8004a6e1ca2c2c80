/*
 * Checks, repairs, trims and lowercases UTF-8 text. The checking and repairing functions walk the
 * bytes one sequence at a time, stepping over whole well-formed sequences and treating a broken
 * one as a unit. Lowercasing comes in a byte-wise ASCII form and a full Unicode form that goes
 * through ICU.
 */
#include "core/text.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace quillmar {

namespace {

using utf8_detail::lead_of;
using utf8_detail::well_formed_prefix;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Unicode's White_Space set, which is wider than isspace but leaves out the zero width space
// U+200B.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of the well-formed sequence of `len` bytes at `p`.
uint32_t decode(const char* p, size_t len) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended. For E2 82 AC
  // the three-byte case gives 0x2000 | 0x80 | 0x2C = U+20AC.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(p[k])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

}  // namespace

// No value means valid. Text that ends inside a sequence is told apart from a wrong byte: "ab"
// followed by E2 82 is incomplete from index 2, while "a", FF, "b" is an invalid sequence of 1
// byte from index 1.
std::optional<std::string> utf8_error(std::string_view bytes) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  for (const char* p = begin; p < end;) {
    const size_t length = lead_of(static_cast<unsigned char>(*p)).length;
    const size_t prefix = well_formed_prefix(p, end);
    if (length != 0 && prefix == length) {
      p += length;
      continue;
    }
    const size_t at = static_cast<size_t>(p - begin);
    if (length != 0 && p + prefix == end)
      return fmt::format("incomplete utf-8 byte sequence from index {}", at);
    // A byte that cannot start a sequence still counts as one.
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", prefix ? prefix : 1, at);
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  for (const char* p = bytes.data(); p < end;) {
    const size_t length = utf8_sequence_length(p, end);
    // Zero marks a broken sequence, and stepping by it would never advance.
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first guess, not a bound: one broken byte becomes three bytes of output.
  out.reserve(bytes.size());
  const char* const end = bytes.data() + bytes.size();
  for (const char* p = bytes.data(); p < end;) {
    const size_t length = lead_of(static_cast<unsigned char>(*p)).length;
    const size_t prefix = well_formed_prefix(p, end);
    if (length != 0 && prefix == length) {
      out.append(p, length);
      p += length;
    } else {
      // A broken sequence is replaced once, as a whole.
      out += kReplacement;
      // Skips just the part that was well formed so far, so the byte that broke the sequence is
      // read again as a possible start: E2 82 "z" becomes one U+FFFD and then "z". The minimum of
      // 1 keeps the loop moving.
      p += prefix ? prefix : 1;
    }
  }
  return out;
}

// Returns a view into `text`, which must outlive it. Broken bytes are not white space, so trimming
// stops at them on either side.
std::string_view trim_white_space(std::string_view text) {
  const char* start = text.data();
  const char* end = start + text.size();
  while (start < end) {
    const size_t length = utf8_sequence_length(start, end);
    if (length == 0 || !is_white_space(decode(start, length))) break;
    start += length;
  }
  while (end > start) {
    // A lead byte is never a continuation byte, so the sequence that ends the text starts at
    // the last byte that is not one.
    const char* lead = end - 1;
    // Steps back at most to the fourth byte from the end, the longest a sequence can be.
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(*lead) & 0xC0) == 0x80)
      --lead;
    const size_t length = utf8_sequence_length(lead, end);
    // The sequence must reach exactly to the end: in a space followed by a stray 80 the space is
    // one byte long and stops short, so nothing is trimmed.
    if (length == 0 || lead + length != end || !is_white_space(decode(lead, length))) break;
    end = lead;
  }
  return text.substr(static_cast<size_t>(start - text.data()), static_cast<size_t>(end - start));
}

std::string lower_full(std::string_view text) {
  // ASCII is by far the common case and maps byte for byte.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language, so "I" becomes "i" under
  // Turkish settings too. Lengths can change: U+0130 grows from two bytes to three.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding ASCII byte for byte never changes the length, so different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace quillmar
