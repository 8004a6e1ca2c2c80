// Full Unicode lower-casing, with ASCII kept on a fast path.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "secrets/text_checks.h"

namespace quillmar {

std::string lower_full(std::string_view text) {
  // ASCII is by far the common case and maps byte for byte.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace quillmar
