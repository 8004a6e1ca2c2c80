#include "core/json_float.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quillmar {

Json json_f32_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest text that reads back as this float, read as a double, prints the same text.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

Json json_f32_shortest_digits_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  const std::string text = fmt::format("{}", value);
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

Json json_f64_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace quillmar
