#include "store/outcome_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "core/json.h"
#include "core/text.h"

namespace quillmar::store {

namespace {

// The two members of a stored outcome that the sent status needs; the rest is skipped.
struct OutcomeRow {
  std::string source_path;
  bool ok = false;
};

// Reads a stored outcome list without building a document: a JSON array of objects, each
// with a string `source_path` and a boolean `ok` (other members skipped), no key twice in any
// object, nothing after the array. Anything else makes the whole list unreadable.
class OutcomeListReader : public nlohmann::json_sax<Json> {
 public:
  std::vector<OutcomeRow> rows;

  bool null() override { return value(Kind::Other); }
  bool boolean(bool v) override {
    if (depth() == 2 && current_ == Field::Ok) {
      row_.ok = v;
      seen_ok_ = true;
      return value(Kind::Bool);
    }
    return value(Kind::Other);
  }
  bool number_integer(number_integer_t) override { return value(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  bool string(string_t& v) override {
    if (depth() == 2 && current_ == Field::Path) {
      row_.source_path = std::move(v);
      seen_path_ = true;
      return value(Kind::String);
    }
    return value(Kind::Other);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth() == 0 || (depth() == 2 && current_ != Field::Other)) return false;
    if (depth() == 1) {
      row_ = {};
      seen_path_ = seen_ok_ = false;
    }
    keys_.emplace_back();
    in_array_.push_back(false);
    return true;
  }
  bool key(string_t& k) override {
    auto& seen = keys_.back();
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) return false;
    seen.push_back(k);
    if (depth() == 2)
      current_ = k == "source_path" ? Field::Path : k == "ok" ? Field::Ok : Field::Other;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    in_array_.pop_back();
    if (depth() == 1) {
      if (!seen_path_ || !seen_ok_) return false;
      rows.push_back(std::move(row_));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth() == 1 || (depth() == 2 && current_ != Field::Other)) return false;
    keys_.emplace_back();
    in_array_.push_back(true);
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    in_array_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Field { Path, Ok, Other };
  enum class Kind { String, Bool, Other };
  size_t depth() const { return keys_.size(); }
  // A scalar: elements of the top array must be objects; the two members need their types.
  bool value(Kind kind) {
    if (depth() == 0 || depth() == 1) return false;
    if (depth() == 2 && !in_array_.back()) {
      if (current_ == Field::Path && kind != Kind::String) return false;
      if (current_ == Field::Ok && kind != Kind::Bool) return false;
    }
    return true;
  }

  std::vector<std::vector<std::string>> keys_;
  std::vector<bool> in_array_;
  Field current_ = Field::Other;
  OutcomeRow row_;
  bool seen_path_ = false, seen_ok_ = false;
};

// One pass over the text with the JSON grammar as the library reads it: a byte-order mark at
// the start is skipped, a NUL byte after the array ends the text, white space is space, tab, CR and
// LF, strings must be valid UTF-8 without raw control characters, \u escapes pair their surrogates,
// and a number whose value overflows a double is an error. Values nested deeper than kMaxDepth are
// left to the event parser, so no input can exhaust the stack.
class OutcomeScanner {
 public:
  OutcomeScanner(std::string_view text, const PathSet& wanted)
      : p_(text.data()), end_(text.data() + text.size()), wanted_(wanted) {}

  bool too_deep = false;
  std::vector<std::string> delivered;

  bool list() {
    if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
          static_cast<unsigned char>(p_[2]) != 0xBF)
        return false;
      p_ += 3;
    }
    white();
    if (!take('[')) return false;
    white();
    if (!take(']')) {
      for (;;) {
        if (!element()) return false;
        white();
        if (take(']')) break;
        if (!take(',')) return false;
        white();
      }
    }
    white();
    // The parser takes a NUL byte between tokens for the end of the input.
    return p_ == end_ || *p_ == '\0';
  }

 private:
  static constexpr int kMaxDepth = 200;

  // The keys of one open object: views into the text, or into `owned` when escapes were
  // decoded (a deque keeps them in place as it grows).
  struct Keys {
    std::vector<std::string_view> seen;
    std::deque<std::string> owned;
    size_t owned_used = 0;
    void clear() {
      seen.clear();
      owned_used = 0;
    }
    std::string& scratch() {
      if (owned_used == owned.size()) owned.emplace_back();
      std::string& s = owned[owned_used++];
      s.clear();
      return s;
    }
    bool add(std::string_view k) {
      for (auto s : seen)
        if (s == k) return false;
      seen.push_back(k);
      return true;
    }
  };

  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  void white() {
    const char* q = p_;
    while (q != end_ && (*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t')) ++q;
    p_ = q;
  }
  // Past the run of string bytes that need no check: printable ASCII but the quote and the
  // backslash. A local pointer keeps the loop in registers.
  const char* skip_plain(const char* q) const {
    while (q != end_ && kPlain[static_cast<unsigned char>(*q)]) ++q;
    return q;
  }
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();
  Keys& keys_at(int depth) {
    if (static_cast<size_t>(depth) >= keys_.size()) keys_.resize(depth + 1);
    Keys& k = keys_[depth];
    k.clear();
    return k;
  }

  // One element of the list: an object holding the two members the status needs.
  bool element() {
    if (!take('{')) return false;
    Keys& keys = keys_at(1);
    std::string_view path;
    std::string& path_storage = path_;
    bool have_path = false, have_ok = false, ok = false;
    white();
    if (!take('}')) {
      for (;;) {
        std::string_view key;
        if (!string(key, keys.scratch()) || !keys.add(key)) return false;
        white();
        if (!take(':')) return false;
        white();
        if (key == "source_path") {
          if (!at('"') || !string(path, path_storage)) return false;
          have_path = true;
        } else if (key == "ok") {
          if (word("true"))
            ok = true;
          else if (word("false"))
            ok = false;
          else
            return false;
          have_ok = true;
        } else if (!value(2)) {
          return false;
        }
        white();
        if (take('}')) break;
        if (!take(',')) return false;
        white();
      }
    }
    if (!have_path || !have_ok) return false;
    if (ok && wanted_.find(path) != wanted_.end()) delivered.emplace_back(path);
    return true;
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        std::string_view ignored;
        return string(ignored, skipped_);
      }
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return too_deep = true, false;
    ++p_;
    Keys& keys = keys_at(depth);
    white();
    if (take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!string(key, keys.scratch()) || !keys.add(key)) return false;
      white();
      if (!take(':')) return false;
      white();
      if (!value(depth + 1)) return false;
      white();
      if (take('}')) return true;
      if (!take(',')) return false;
      white();
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return too_deep = true, false;
    ++p_;
    white();
    if (take(']')) return true;
    for (;;) {
      if (!value(depth + 1)) return false;
      white();
      if (take(']')) return true;
      if (!take(',')) return false;
      white();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
      return false;
    p_ += w.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = p_;
    take('-');
    if (take('0')) {
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool plain_integer = true;
    if (take('.')) {
      plain_integer = false;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      plain_integer = false;
      ++p_;
      if (!take('+')) take('-');
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    // Integers of 64 bits always read; anything longer or with a fraction or exponent is
    // read as a double, which must be finite.
    if (plain_integer && p_ - start <= 18) return true;
    std::string copy(start, p_);
    return std::isfinite(std::strtod(copy.c_str(), nullptr));
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }
  static void append_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // One well-formed UTF-8 sequence of two to four bytes starting at p_.
  bool utf8_sequence() {
    size_t n = utf8_sequence_length(p_, end_);
    p_ += n;
    return n > 0;
  }

  // A string at p_ (which must be a quote). `out` views the text when it holds no escape,
  // else the decoded copy in `storage`.
  bool string(std::string_view& out, std::string& storage) {
    if (!take('"')) return false;
    const char* start = p_;
    bool decoded = false;
    for (;;) {
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (!decoded) {
          out = std::string_view(start, p_ - start);
        } else {
          storage.append(start, p_);
          out = storage;
        }
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        p_ = skip_plain(p_ + 1);
        continue;
      }
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      // An escape: what came before it is copied, then decoding goes on in the copy.
      if (!decoded) storage.clear();
      decoded = true;
      storage.append(start, p_);
      ++p_;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"':
          storage += '"';
          break;
        case '\\':
          storage += '\\';
          break;
        case '/':
          storage += '/';
          break;
        case 'b':
          storage += '\b';
          break;
        case 'f':
          storage += '\f';
          break;
        case 'n':
          storage += '\n';
          break;
        case 'r':
          storage += '\r';
          break;
        case 't':
          storage += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          append_utf8(storage, cp);
          break;
        }
        default:
          return false;
      }
      start = p_;
    }
  }

  const char* p_;
  const char* end_;
  const PathSet& wanted_;
  std::deque<Keys> keys_;  // a deque: references to open levels survive its growth
  std::string path_, skipped_;
};

}  // namespace

std::optional<std::vector<std::string>> delivered_paths(std::string_view text,
                                                        const PathSet& wanted) {
  OutcomeScanner scan(text, wanted);
  if (scan.list()) return std::move(scan.delivered);
  if (scan.too_deep) return delivered_paths_plain(text, wanted);
  return std::nullopt;
}

std::optional<std::vector<std::string>> delivered_paths_plain(std::string_view text,
                                                              const PathSet& wanted) {
  OutcomeListReader reader;
  if (!Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false))
    return std::nullopt;
  std::vector<std::string> out;
  for (auto& row : reader.rows)
    if (row.ok && wanted.contains(row.source_path)) out.push_back(std::move(row.source_path));
  return out;
}

}  // namespace quillmar::store
