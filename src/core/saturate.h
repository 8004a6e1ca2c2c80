#pragma once
// Float to integer conversions that never hit undefined behaviour: truncation toward zero,
// values beyond the target's range give its nearest bound, NaN gives 0.

#include <concepts>
#include <cstdint>
#include <limits>

namespace quillmar {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) {
  if (v != v) return 0;
  // The bounds as From: max() may round up (2^31 - 1 becomes 2^31 in float), so compare
  // with >= against the rounded value and answer the exact bound.
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  if (v <= lo) return std::numeric_limits<To>::min();
  if (v >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// a - b on 64-bit integers, held at the type's bounds instead of overflowing.
constexpr int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace quillmar
