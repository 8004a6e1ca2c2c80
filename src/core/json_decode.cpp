/*
 * Builds the error texts for JSON values of the wrong kind, range or name. A value is first
 * rendered with its kind and, for scalars, its content, then set into a sentence beside what the
 * caller expected. The builders return the error already wrapped, so a decoder can return it as
 * its own result.
 */
#include "core/json_decode.h"

#include <cmath>

namespace quillmar {

namespace {
std::string float_text(double d) {
  // Whole numbers keep a decimal point, as in "2.0".
  std::string s = fmt::format("{}", d);
  // Text such as "2" would read as an integer in the message. An exponent already marks a float,
  // and inf and nan are left alone.
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string json_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return "string " + quote_debug(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

tl::unexpected<Error> invalid_type(const Json& v, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", json_unexpected(v), expected));
}

// For a number of the right kind but out of range: 300 read as u8 gives "invalid value: integer
// `300`, expected u8".
tl::unexpected<Error> invalid_value_integer(const Json& v, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", json_unexpected(v), expected));
}

tl::unexpected<Error> unknown_variant(std::string_view got, const std::vector<std::string_view>& names) {
  std::string list;
  // Without this case the list form would end at "expected one of " with nothing after it.
  if (names.empty()) {
    list = "there are no variants";
    return fail(fmt::format("unknown variant `{}`, {}", got, list));
  }
  if (names.size() == 1) {
    list = fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    list = "expected one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fail(fmt::format("unknown variant `{}`, {}", got, list));
}

}  // namespace quillmar
