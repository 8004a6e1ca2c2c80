/*
 * Turns one line of JSON into an EvalRow, or into an error that says what is wrong and at which
 * column. parse_eval_row parses the text and notes where each value stands; `row` then walks the
 * parsed value from the top, passing every nested value along with its path. Reader looks that
 * path up when a fault is found, which is why path and value must be handed down together. The
 * first fault ends the walk, so the order of the checks decides which message is given.
 */
#include "tools/dunmark/eval_row.h"

#include <fmt/format.h>

#include <optional>

#include "core/json_decode.h"
#include "core/json_places.h"

namespace quillmar::dunmark {

namespace {

using Cluster = std::pair<int64_t, int64_t>;

// "invalid type: <found>, expected <what>".
std::string type_text(const Json& v, std::string_view expected) {
  // For a number where a list should be, this names what was found first and what was wanted
  // second.
  return fmt::format("invalid type: {}, expected {}", json_unexpected(v), expected);
}

// Decoding with the text's places at hand, so that a fault can say where it stands.
class Reader {
 public:
  // Keeps a view and a reference, not copies, so the text and the places must outlive the reader.
  Reader(std::string_view text, const JsonPlaces& places) : text_(text), places_(places) {}

  // A fault found at the end of the value at `path` (a wrong type, a short array, a missing
  // field of an object).
  tl::unexpected<Error> at_end(const std::string& path, std::string_view message) const {
    auto it = places_.find(path);
    // A path without a known place gives column 0 instead of failing, so the message itself still
    // gets through.
    const size_t column = it == places_.end() ? 0 : it->second.end.column;
    return fail(fmt::format("{} at line 1 column {}", message, column));
  }
  // An array with more elements than it may hold: the reader stops at the separator after
  // the last one it takes.
  tl::unexpected<Error> trailing(const std::string& last_taken) const {
    // The end column counts from 1, so used as an index from 0 it points just behind the value. In
    // "[1,2 ,3]" with room for two, the 2 ends at column 4; index 4 is a blank and index 5 the
    // comma, reported as column 6. The value must have a known place, since `at` throws otherwise.
    size_t column = places_.at(last_taken).end.column;
    while (column < text_.size() && is_ws(text_[column])) ++column;
    return fail(fmt::format("trailing characters at line 1 column {}", column + 1));
  }

  Result<int64_t> i64(const Json& v, const std::string& path) const {
    return with_place(decode_json<int64_t>(v), path);
  }
  Result<double> f64(const Json& v, const std::string& path) const {
    return with_place(decode_json<double>(v), path);
  }
  // `expected` comes from the caller because the wording differs by field: "a string" for row_id,
  // "path string" for image_path.
  Result<std::string> string(const Json& v, const std::string& path,
                             std::string_view expected) const {
    if (!v.is_string()) return at_end(path, type_text(v, expected));
    return v.get<std::string>();
  }

 private:
  static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Passes a good value through. On failure it keeps the outermost message and adds the place
  // where the value ends.
  template <class T>
  Result<T> with_place(Result<T> r, const std::string& path) const {
    if (r) return r;
    return at_end(path, r.error().outermost());
  }

  std::string_view text_;
  const JsonPlaces& places_;
};

// Paths built here must have the same form as the keys of the places, or the lookup finds nothing.
// A literal 0 picks this overload, since turning it into a number ranks above building a
// string_view.
std::string child(const std::string& path, size_t index) {
  return json_pointer_step(path, std::to_string(index));
}
std::string child(const std::string& path, std::string_view key) {
  return json_pointer_step(path, key);
}

// Reads a record from an object (its known keys in the order they stand, then the first
// missing one in declaration order) or from an array (its values in field order), calling
// `field(index, value, path)` for each.
template <class F>
Status read_record(const Reader& r, const Json& v, const std::string& path, std::string_view name,
                   const std::vector<std::string_view>& keys, F&& field) {
  if (v.is_array()) {
    for (size_t i = 0; i < keys.size(); ++i) {
      // Checked before each value, not up front: an array that is too short and starts with a
      // wrong type reports the type.
      if (i >= v.size())
        return r.at_end(path, fmt::format("invalid length {}, expected struct {} with {} elements",
                                          v.size(), name, keys.size()));
      QTRY_VOID(field(i, v[i], child(path, i)));
    }
    if (v.size() > keys.size()) return r.trailing(child(path, keys.size() - 1));
    return {};
  }
  if (!v.is_object()) return r.at_end(path, type_text(v, fmt::format("struct {}", name)));
  // One flag per known key. Keys outside the list match nothing below and are skipped without an
  // error.
  std::vector<bool> seen(keys.size(), false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (it.key() != keys[i]) continue;
      seen[i] = true;
      QTRY_VOID(field(i, it.value(), child(path, keys[i])));
    }
  }
  // Runs after the fields that are present were decoded, so a bad value is reported ahead of a
  // missing one.
  for (size_t i = 0; i < keys.size(); ++i)
    if (!seen[i]) return r.at_end(path, fmt::format("missing field `{}`", keys[i]));
  return {};
}

// Takes exactly two integers. The length is checked again before each one, so ["x"] reports the
// wrong type and [7] the length 1.
Result<std::pair<int64_t, int64_t>> cluster(const Reader& r, const Json& v,
                                            const std::string& path) {
  if (!v.is_array()) return r.at_end(path, type_text(v, "a tuple of size 2"));
  if (v.size() < 1)
    return r.at_end(path, fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  const int64_t color = QTRY(r.i64(v[0], child(path, 0)));
  if (v.size() < 2)
    return r.at_end(path, fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  const int64_t count = QTRY(r.i64(v[1], child(path, 1)));
  if (v.size() > 2) return r.trailing(child(path, 1));
  return std::pair{color, count};
}

// Applies `element` to each value with its own path and stops at the first error, dropping what
// was gathered so far. An empty array gives an empty vector.
template <class T, class F>
Result<std::vector<T>> sequence(const Reader& r, const Json& v, const std::string& path,
                                F&& element) {
  if (!v.is_array()) return r.at_end(path, type_text(v, "a sequence"));
  std::vector<T> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(QTRY(element(r, v[i], child(path, i))));
  return out;
}

Result<EvalCandidate> candidate(const Reader& r, const Json& v, const std::string& path) {
  EvalCandidate c;
  QTRY_VOID(read_record(r, v, path, "EvalCandidate", {"sid", "category_id", "clusters"},
                        [&](size_t i, const Json& f, const std::string& at) -> Status {
                          // The numbers are positions in the key list above, so a key that is
                          // added or moved there needs the same change here.
                          if (i == 0) c.sid = QTRY(r.i64(f, at));
                          if (i == 1) c.category_id = QTRY(r.i64(f, at));
                          if (i == 2) c.clusters = QTRY(sequence<Cluster>(r, f, at, cluster));
                          return {};
                        }));
  return c;
}

Result<std::array<double, 4>> box(const Reader& r, const Json& v, const std::string& path) {
  if (!v.is_array()) return r.at_end(path, type_text(v, "an array of length 4"));
  std::array<double, 4> out{};
  // Three numbers are all decoded before "invalid length 3" is reported; a fifth one is refused
  // after the loop.
  for (size_t i = 0; i < 4; ++i) {
    if (i >= v.size())
      return r.at_end(path,
                      fmt::format("invalid length {}, expected an array of length 4", v.size()));
    out[i] = QTRY(r.f64(v[i], child(path, i)));
  }
  if (v.size() > 4) return r.trailing(child(path, 3));
  return out;
}

Result<EvalRow> row(const Reader& r, const Json& v) {
  EvalRow out;
  // For an object these keys may come in any order; for an array this order says which value is
  // which field.
  QTRY_VOID(read_record(r, v, "", "EvalRow",
                        {"row_id", "image_path", "bbox_norm", "ground_truth_sid", "candidates"},
                        [&](size_t i, const Json& f, const std::string& at) -> Status {
                          if (i == 0) out.row_id = QTRY(r.string(f, at, "a string"));
                          if (i == 1) out.image_path = QTRY(r.string(f, at, "path string"));
                          if (i == 2) out.bbox_norm = QTRY(box(r, f, at));
                          if (i == 3) out.ground_truth_sid = QTRY(r.i64(f, at));
                          if (i == 4)
                            out.candidates = QTRY(sequence<EvalCandidate>(r, f, at, candidate));
                          return {};
                        }));
  return out;
}

// The reader refuses any key given twice; for the records that is a duplicate field.
Error renamed_duplicate(const Error& e) {
  std::string m = e.outermost();
  // "duplicate key " is 14 characters long, so the rest of the message, with the key and anything
  // after it, is kept. Other parser errors pass unchanged.
  if (m.rfind("duplicate key ", 0) == 0) m = "duplicate field " + m.substr(14);
  return Error(m);
}

}  // namespace

Result<EvalRow> parse_eval_row(std::string_view text) {
  // Filled by parse_json and read later through the reader, so it must stay alive until `row`
  // returns.
  JsonPlaces places;
  auto v = parse_json(text, places);
  if (!v) return tl::unexpected(renamed_duplicate(v.error()));
  return row(Reader(text, places), *v);
}

}  // namespace quillmar::dunmark
