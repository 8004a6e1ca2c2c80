#pragma once
// UTF-8 validation with readable failure texts, Unicode White_Space trimming and full
// Unicode lower-casing.

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// Nothing when `bytes` is valid UTF-8; otherwise a text such as
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::optional<std::string> utf8_error(std::string_view bytes);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case mapping of the whole text (ICU, root locale): "ÉTÉ" gives "été",
// "İ" gives "i̇". Invalid UTF-8 sequences come out as U+FFFD.
std::string lower_full(std::string_view text);

}  // namespace quillmar
