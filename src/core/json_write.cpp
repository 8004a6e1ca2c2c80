/*
 * Writes JSON values as compact text by appending to one string that the whole recursion shares.
 * Containers call back into write_json_compact for their contents, while keys and strings go
 * through write_json_string, which either refuses invalid UTF-8 or repairs it. A false result
 * stops every level at once and leaves partial text behind, so callers must discard it. The answer
 * entry point then falls back to the library's own dump.
 */
#include "core/json_write.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace quillmar {

namespace {

// Printable ASCII other than the quote and the backslash: copied as it stands.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // JSON demands escapes only below 0x20 and for these two characters, so 0x7F is plain as well.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The string of valid UTF-8 `s`, or false at its first invalid sequence.
bool write_valid_string(std::string_view s, std::string& out) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    // Bytes that need no escape are gathered into a run and appended in one call: ab"c goes out as
    // ab, then the escaped quote, then c.
    const char* run = p;
    while (p != end) {
      auto c = static_cast<unsigned char>(*p);
      if (kPlain[c]) {
        ++p;
      } else if (c >= 0x80) {
        size_t n = utf8_sequence_length(p, end);
        // `out` keeps the opening quote and any earlier runs; write_json_string deals with them.
        if (n == 0) return false;
        p += n;
      } else {
        break;
      }
    }
    out.append(run, p);
    if (p == end) break;
    // The escapes the library writes: the short ones, else \u00XX in lower-case hex.
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out += '"';
  return true;
}

}  // namespace

bool write_json_string(std::string_view s, std::string& out, InvalidUtf8 invalid) {
  const size_t start = out.size();
  if (write_valid_string(s, out)) return true;
  if (invalid == InvalidUtf8::Refuse) return false;
  // Takes back the failed attempt before the repaired text is written, or the string would start
  // twice. Valid strings never pay for the repair.
  out.resize(start);
  return write_valid_string(utf8_lossy(s), out);
}

namespace {

template <class Int>
void write_integer(Int v, std::string& out) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
  // cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_float(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The library's own shortest round-trip form, so every number reads exactly as its dump.
  std::array<char, 64> buf;
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), end);
}

}  // namespace

bool write_json_compact(const Json& value, std::string& out, InvalidUtf8 invalid) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      write_integer(value.get<Json::number_integer_t>(), out);
      return true;
    case Json::value_t::number_unsigned:
      write_integer(value.get<Json::number_unsigned_t>(), out);
      return true;
    case Json::value_t::number_float:
      write_float(value.get<Json::number_float_t>(), out);
      return true;
    case Json::value_t::string:
      return write_json_string(value.get_ref<const Json::string_t&>(), out, invalid);
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        // The comma goes before each item but the first, so none trails and an empty container is
        // just its brackets.
        if (!first) out += ',';
        first = false;
        if (!write_json_compact(element, out, invalid)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (!write_json_string(key, out, invalid)) return false;
        out += ':';
        if (!write_json_compact(member, out, invalid)) return false;
      }
      out += '}';
      return true;
    }
    // Kinds with no case above, such as binary, are left to the caller.
    default:
      return false;
  }
}

Result<std::string> to_answer_text(const Json& value) {
  std::string text;
  if (write_json_compact(value, text, InvalidUtf8::Replace)) return text;
  try {
    // Starts afresh from the value, since `text` may hold only part of it.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return fail("the answer holds a value that JSON text cannot carry");
  }
}

}  // namespace quillmar
