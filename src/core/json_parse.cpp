// The JSON text parser behind parse_json, with the depth limit and source places.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "core/json_places.h"
#include "core/json_write.h"
#include "core/text.h"

namespace quillmar {
namespace {

// Bounds the recursion, since each nested array or object adds calls to the stack. The document
// starts at depth 0 and each bracket tests depth + 1, so the 128th open bracket is accepted and
// the 129th refused.
constexpr int kMaxDepth = 128;

// A recursive descent parser for a single document() call; the text must outlive it, as only a
// view is held. Position, line and column move together in next(), so characters must be consumed
// through it or messages name the wrong place. Errors report the last consumed character, which is
// why many branches consume the character they reject before calling err().
class Parser {
 public:
  Parser(std::string_view text, JsonPlaces* places) : s_(text), places_(places) {}

  Result<Json> document() {
    Json v;
    if (auto st = value(v, 0); !st) return tl::unexpected(st.error());
    skip_ws();
    if (pos_ < s_.size()) {
      next();
      return err("trailing characters");
    }
    return v;
  }

 private:
  std::string_view s_;
  JsonPlaces* places_;  // null unless the caller wants each value's place
  std::string path_;    // JSON Pointer of the value being read, kept only with places_
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t col_ = 0;  // column of the last consumed character

  tl::unexpected<Error> err(std::string_view what) const {
    return fail(fmt::format("{} at line {} column {}", what, line_, col_));
  }
  bool eof() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  char next() {
    char c = s_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }
  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        next();
      else
        break;
    }
  }
  // The caller has consumed the first letter, so matching starts at index 1. Letters after the
  // word are not looked at: "nullx" passes here, and the x is left for whoever reads next, at top
  // level as "trailing characters".
  bool consume_ident(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i) {
      if (eof()) return false;
      if (peek() != word[i]) {
        next();
        return false;
      }
      next();
    }
    return true;
  }

  Status value(Json& out, int depth) {
    skip_ws();
    if (!places_) return bare_value(out, depth);
    // White space is already skipped and col_ is that of the last consumed character, so the value
    // starts one further. For "  42" the span runs from column 3 to column 4.
    JsonPlace begin{line_, col_ + 1};
    QTRY_VOID(bare_value(out, depth));
    // Recorded only once the value has been read whole, so members and elements are entered before
    // their container. By then the inner steps are undone and path_ is this value's own again.
    places_->insert_or_assign(path_, JsonSpan{begin, JsonPlace{line_, col_}});
    return {};
  }

  // Appends one step to the pointer while a member or element is read.
  class PathStep {
   public:
    // Remembers the length before the step is added. Steps must nest, as the block scopes in
    // array() and object() make them do.
    PathStep(Parser& p, std::string_view step) : p_(p), size_(p.path_.size()) {
      if (!p_.places_) return;
      p_.path_ = json_pointer_step(p_.path_, step);
    }
    ~PathStep() {
      // Cutting back to the old length undoes the step, since a step only ever appends:
      // "/fields/0" becomes "/fields". As a destructor it also runs when a failed value returns
      // early.
      if (p_.places_) p_.path_.resize(size_);
    }

   private:
    Parser& p_;
    size_t size_;
  };

  // Chooses the reader by the first character. White space must already be skipped.
  Status bare_value(Json& out, int depth) {
    if (eof()) return err("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n':
        next();
        if (!consume_ident("null"))
          return eof() ? err("EOF while parsing a value") : err("expected ident");
        out = nullptr;
        return {};
      case 't':
        next();
        if (!consume_ident("true"))
          return eof() ? err("EOF while parsing a value") : err("expected ident");
        out = true;
        return {};
      case 'f':
        next();
        if (!consume_ident("false"))
          return eof() ? err("EOF while parsing a value") : err("expected ident");
        out = false;
        return {};
      case '"': {
        next();
        std::string str;
        QTRY_VOID(string(str));
        out = std::move(str);
        return {};
      }
      case '[':
        next();
        // Tested after the bracket is consumed, so that the message points at it, and before the
        // recursion.
        if (depth + 1 > kMaxDepth) return err("recursion limit exceeded");
        return array(out, depth + 1);
      case '{':
        next();
        if (depth + 1 > kMaxDepth) return err("recursion limit exceeded");
        return object(out, depth + 1);
      default:
        // The first character is left unconsumed, because number() looks at it again for the sign
        // or a leading zero.
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        next();
        return err("expected value");
    }
  }

  // Entered with the "[" consumed; `depth` is this array's own level, which its elements pass on.
  Status array(Json& out, int depth) {
    out = Json::array();
    skip_ws();
    if (eof()) return err("EOF while parsing a list");
    if (peek() == ']') {
      next();
      return {};
    }
    while (true) {
      Json item;
      {
        // The item is appended only after it is read, so out.size() is its index. Without places
        // the index text is not made at all.
        PathStep step(*this, places_ ? std::to_string(out.size()) : std::string());
        QTRY_VOID(value(item, depth));
      }
      out.push_back(std::move(item));
      skip_ws();
      if (eof()) return err("EOF while parsing a list");
      char c = next();
      if (c == ']') return {};
      if (c != ',') return err("expected `,` or `]`");
      // Looking past the comma lets "[1,]" be reported as a trailing comma, where value() would
      // say "expected value". At the end of the text value() reports the EOF.
      skip_ws();
      if (!eof() && peek() == ']') {
        next();
        return err("trailing comma");
      }
    }
  }

  // Entered with the "{" consumed. Members keep the order of the text.
  Status object(Json& out, int depth) {
    out = Json::object();
    skip_ws();
    if (eof()) return err("EOF while parsing an object");
    if (peek() == '}') {
      next();
      return {};
    }
    while (true) {
      skip_ws();
      if (eof()) return err("EOF while parsing an object");
      if (peek() != '"') {
        next();
        return err("key must be a string");
      }
      next();
      std::string key;
      QTRY_VOID(string(key));
      if (out.contains(key)) return err(fmt::format("duplicate key `{}`", key));
      skip_ws();
      if (eof()) return err("EOF while parsing an object");
      if (next() != ':') return err("expected `:`");
      Json item;
      {
        PathStep step(*this, key);
        QTRY_VOID(value(item, depth));
      }
      out[key] = std::move(item);
      skip_ws();
      if (eof()) return err("EOF while parsing an object");
      char c = next();
      if (c == '}') return {};
      if (c != ',') return err("expected `,` or `}`");
      skip_ws();
      if (!eof() && peek() == '}') {
        next();
        return err("trailing comma");
      }
    }
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, as string() ensures. Each trailing
  // byte carries six bits: 0x20AC becomes E2 82 AC.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Exactly four digits, highest first, in either case: "00e9" gives 0xE9.
  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return err("EOF while parsing a string");
      char c = next();
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        return err("invalid escape");
    }
    return v;
  }

  // Length of the well-formed UTF-8 sequence starting at pos_, or 0. Overlong forms,
  // surrogates and code points past U+10FFFF are refused here, as the answer writer refuses
  // them: a string read is a string that can be written back.
  size_t utf8_len() const { return utf8_sequence_length(s_.data() + pos_, s_.data() + s_.size()); }

  // Entered with the opening quote consumed; reads through the closing one and appends the decoded
  // text to `out`.
  Status string(std::string& out) {
    while (true) {
      if (eof()) return err("EOF while parsing a string");
      // Where char is signed, a byte from 0x80 up would be negative and pass for a control
      // character below.
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        next();
        return {};
      }
      if (c < 0x20) {
        next();
        return err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        next();
        if (eof()) return err("EOF while parsing a string");
        char e = next();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t cp = QTRY(hex4());
            if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (eof() || peek() != '\\') return err("unexpected end of hex escape");
              next();
              if (eof() || next() != 'u') return err("unexpected end of hex escape");
              uint32_t lo = QTRY(hex4());
              if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            return err("invalid escape");
        }
        continue;
      }
      size_t n = utf8_len();
      if (n == 0) {
        next();
        return err("invalid unicode code point");
      }
      out.append(s_.substr(pos_, n));
      // One next() per byte keeps pos_ and col_ in step with what was copied.
      for (size_t i = 0; i < n; ++i) next();
    }
  }

  // Checks the JSON grammar by hand before converting, because the C functions also accept forms
  // JSON forbids, such as "0x10", "inf" or "01".
  Status number(Json& out) {
    size_t start = pos_;
    bool negative = false;
    bool is_float = false;
    if (peek() == '-') {
      negative = true;
      next();
    }
    if (eof()) return err("EOF while parsing a value");
    if (peek() == '0') {
      next();
      if (!eof() && peek() >= '0' && peek() <= '9') {
        next();
        return err("invalid number");
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') next();
    } else {
      next();
      return err("invalid number");
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      next();
      if (eof()) return err("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) {
        next();
        return err("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') next();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      next();
      if (!eof() && (peek() == '+' || peek() == '-')) next();
      if (eof()) return err("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) {
        next();
        return err("invalid number");
      }
      while (!eof() && peek() >= '0' && peek() <= '9') next();
    }
    // The C functions need a terminated string, which a view into the text is not.
    std::string text(s_.substr(start, pos_ - start));
    if (!is_float) {
      // A successful conversion leaves errno as it was, so an old ERANGE would be taken for this
      // number's.
      errno = 0;
      if (negative) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno != ERANGE) {
          out = static_cast<int64_t>(v);
          return {};
        }
      } else {
        // Non-negative integers are stored unsigned, which reaches up to 18446744073709551615. One
        // more sets ERANGE and falls through to the double below, as does a negative below the
        // int64_t range.
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno != ERANGE) {
          out = static_cast<uint64_t>(v);
          return {};
        }
      }
    }
    double d = std::strtod(text.c_str(), nullptr);
    // Overflow such as 1e999 comes back as infinity, which JSON cannot carry. Underflow stays
    // finite and is accepted.
    if (!std::isfinite(d)) return err("number out of range");
    out = d;
    return {};
  }
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  return Parser(text, nullptr).document();
}

Result<Json> parse_json(std::string_view text, JsonPlaces& places) {
  // Drops the spans of an earlier text. If parsing fails, `places` still holds the values
  // completed before the error.
  places.clear();
  return Parser(text, &places).document();
}

// Both characters are escaped in one pass, so the "~" of a written "~1" is not escaped again: step
// "a/b~c" adds "/a~1b~0c".
std::string json_pointer_step(const std::string& path, std::string_view step) {
  std::string out = path + "/";
  for (char c : step) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string JsonPlace::text() const {
  return fmt::format("line {} column {}", line, column);
}

Result<std::string> to_json_text(const Json& value) {
  std::string text;
  // The writer gives no reason when it fails. Its partial text is then dropped and the library's
  // strict dump run, whose exception supplies the message.
  if (write_json_compact(value, text)) return text;
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace quillmar
