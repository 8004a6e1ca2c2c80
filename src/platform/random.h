#pragma once
// The system random source (getrandom(2)).

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace quillmar::platform {

Status fill_random(uint8_t* out, size_t len);
// `bytes` random bytes as lower-case hexadecimal.
Result<std::string> random_hex(size_t bytes);

}  // namespace quillmar::platform
