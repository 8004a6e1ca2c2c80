#pragma once
// The request-target rules the phone relies on: the path, query values and strict integer
// texts. Only standard C++ and the core text module, so the fuzz targets build it on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::sync {

// The target up to its first "?", or the whole target.
std::string_view target_path(std::string_view target);

// The first value of `key` in the target's query string, decoded; none when the key is absent.
// Pieces are cut at "&", a piece without "=" is ignored, keys compare byte for byte.
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// "%XX" (either case) becomes that byte, "+" a space, any other "%" stays literal; the bytes
// are then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string decode_query_value(std::string_view raw);

// An optional "+" or "-", one or more ASCII digits and nothing else, within signed 64 bits.
std::optional<int64_t> parse_strict_i64(std::string_view text);

}  // namespace quillmar::sync
