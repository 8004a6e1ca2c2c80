#pragma once
// Numbers for answers that must read back exactly: a single-precision value is written with its
// own shortest digits (0.9f as 0.9, not 0.8999999761581421), and a value that is not finite,
// which JSON cannot carry, becomes null.

#include "core/json.h"

namespace quillmar {

Json json_f32_or_null(float value);
// The crop store's form, kept in its files and answers: the float's shortest digits with zeros
// after them, so where the exact value is a longer integer the two forms part
// (240823472.0f: 240823470.0 here, 240823472.0 above). Below 2^24 they are the same.
Json json_f32_shortest_digits_or_null(float value);
Json json_f64_or_null(double value);

}  // namespace quillmar
