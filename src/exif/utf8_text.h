#pragma once
// Text from outside (file names, child-process output) as UTF-8: invalid byte sequences
// replaced by U+FFFD, and trimming of Unicode white space.

#include <string>
#include <string_view>

namespace quillmar::exif {

bool is_valid_utf8(std::string_view bytes);
// Each maximal invalid sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Trims characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quillmar::exif
