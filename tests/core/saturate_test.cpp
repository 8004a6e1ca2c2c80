// Float to integer casts and 64-bit subtraction at and beyond their bounds.

#include "core/saturate.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar {
namespace {

// Fractions are cut toward zero, NaN becomes 0 and values out of range stop at the nearest bound,
// so -41.9 gives -41 signed but 0 unsigned.
TEST(Saturate, FloatToIntegerTable) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    int32_t i32;
    uint32_t u32;
  };
  // 2147483648.0f is one above the int32_t maximum yet fits uint32_t, and 4294967296.0f is one
  // above the uint32_t maximum.
  for (const Case& c :
       {Case{0.0f, 0, 0}, Case{41.9f, 41, 41}, Case{-41.9f, -41, 0}, Case{nan, 0, 0},
        Case{2147483648.0f, 2147483647, 2147483648u},
        Case{-3e9f, std::numeric_limits<int32_t>::min(), 0},
        Case{4294967296.0f, 2147483647, 4294967295u}, Case{inf, 2147483647, 4294967295u},
        Case{-inf, std::numeric_limits<int32_t>::min(), 0}}) {
    EXPECT_EQ(saturating_cast<int32_t>(c.v), c.i32) << c.v;
    EXPECT_EQ(saturating_cast<uint32_t>(c.v), c.u32) << c.v;
  }
  EXPECT_EQ(saturating_cast<int64_t>(1e300), std::numeric_limits<int64_t>::max());
}

TEST(Saturate, SubtractionHoldsAtTheBounds) {
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(),
                    hi = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(saturating_sub(20, 5), 15);
  EXPECT_EQ(saturating_sub(20, lo), hi);
  // -20 - hi would be 19 below lo, so the result stops at lo.
  EXPECT_EQ(saturating_sub(-20, hi), lo);
  EXPECT_EQ(saturating_sub(lo, 1), lo);
}

}  // namespace
}  // namespace quillmar
