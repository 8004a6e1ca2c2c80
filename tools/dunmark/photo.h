#pragma once
// The accuracy tool's photo decoder: chosen by the file name's extension alone (ASCII case
// ignored, the content never sniffed), pixels as stored, 8-bit RGB.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "image/image.h"

namespace quillmar::dunmark {

// Decoded images above this many bytes in their own sample format are refused unread.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t(512) << 20;

// The loader name ("jpeg", "png", "webp") for a path, or the message that refuses it.
Result<std::string> photo_format(std::string_view path);

Result<image::RgbPixels> decode_photo(const std::string& path);

}  // namespace quillmar::dunmark
