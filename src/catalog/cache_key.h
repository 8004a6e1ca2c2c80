#pragma once
// SipHash-1-3 with both keys zero over a byte stream: the key of the browse caches' file names.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::catalog {

class SipHash13 {
 public:
  SipHash13& write(std::string_view bytes);
  SipHash13& write_u32(uint32_t v);
  SipHash13& write_u64(uint64_t v);
  // 16 bytes, little-endian.
  SipHash13& write_u128(uint64_t high, uint64_t low);
  Result<uint64_t> finish() const;

 private:
  std::string bytes_;
};

}  // namespace quillmar::catalog
