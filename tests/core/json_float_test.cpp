/*
 * Compares the two ways of writing a float as JSON, one with its exact value and one with the
 * fewest digits that still name it.
 */
#include "core/json_float.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar {
namespace {

TEST(JsonFloat, BothSinglePrecisionFormsAgreeBelowTwoToThe24AndPartAbove) {
  struct Case {
    float value;
    const char* exact_form;     // json_f32_or_null
    const char* shortest_form;  // json_f32_shortest_digits_or_null
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Floats near 240823472 stand 16 apart, so the digits 24082347 are enough to single it out, and
  // the shortest form fills up with a zero: 240823470. Infinity and NaN have no JSON number and
  // become null.
  const Case cases[] = {
      {0.1f, "0.1", "0.1"},
      {0.9f, "0.9", "0.9"},
      {3.0f, "3.0", "3.0"},
      {-0.25f, "-0.25", "-0.25"},
      {16777218.0f, "16777218.0", "16777218.0"},
      {240823472.0f, "240823472.0", "240823470.0"},
      {12654541824.0f, "12654541824.0", "12654542000.0"},
      {1e20f, "1e+20", "1e+20"},
      {inf, "null", "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exact_form);
    EXPECT_EQ(json_f32_or_null(c.value).dump(), c.exact_form);
    EXPECT_EQ(json_f32_shortest_digits_or_null(c.value).dump(), c.shortest_form);
  }
}

}  // namespace
}  // namespace quillmar
