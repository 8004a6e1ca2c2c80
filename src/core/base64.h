#pragma once
// Standard Base64 (A-Z a-z 0-9 + /) with "=" padding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

std::string base64_encode(const uint8_t* data, size_t len);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Strict decoding: padding is required, unused bits must be zero (canonical form) and no
// other character is allowed. Nothing for text that is not such Base64.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace quillmar
