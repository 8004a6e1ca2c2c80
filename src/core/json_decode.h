#pragma once
// Typed reading of JSON values with the decoder messages the page sees, for example
// "invalid type: string \"abc\", expected i64" or "missing field `name`".

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"

namespace quillmar {

// How a value shows up in "invalid type: <unexpected>, expected ..." texts.
std::string json_unexpected(const Json& v);
tl::unexpected<Error> invalid_type(const Json& v, std::string_view expected);
tl::unexpected<Error> invalid_value_integer(const Json& v, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`" (and the one- and two-name forms).
tl::unexpected<Error> unknown_variant(std::string_view got, const std::vector<std::string_view>& names);

template <class T, class Enable = void>
struct JsonDecoder;  // specialise with: static Result<T> decode(const Json&)

template <class T>
Result<T> decode_json(const Json& v) {
  return JsonDecoder<T>::decode(v);
}

template <>
struct JsonDecoder<Json> {
  static Result<Json> decode(const Json& v) { return v; }
};

template <>
struct JsonDecoder<bool> {
  static Result<bool> decode(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return invalid_type(v, "a boolean");
  }
};

template <>
struct JsonDecoder<std::string> {
  static Result<std::string> decode(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return invalid_type(v, "a string");
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else return "usize";
}

template <class T>
struct JsonDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> decode(const Json& v) {
    constexpr auto name = integer_name<T>();
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value_integer(v, name);
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return invalid_value_integer(v, name);
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return invalid_value_integer(v, name);
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return invalid_value_integer(v, name);
      }
      return static_cast<T>(i);
    }
    return invalid_type(v, name);
  }
};

template <class T>
struct JsonDecoder<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Result<T> decode(const Json& v) {
    if (v.is_number()) return v.get<T>();
    return invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
  }
};

template <class T>
struct JsonDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    return JsonDecoder<T>::decode(v).map([](T t) { return std::optional<T>(std::move(t)); });
  }
};

template <class T>
struct JsonDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(QTRY(JsonDecoder<T>::decode(item)));
    return out;
  }
};

template <class T>
struct JsonDecoder<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> decode(const Json& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = QTRY(JsonDecoder<T>::decode(it.value()));
    return out;
  }
};

// Reads a record's fields from an object (by key) or from an array (in field order), the two
// forms a record may arrive in. Unknown keys are ignored.
//
//   RecordReader r(v, "struct JobInput", 3);
//   QTRY_VOID(r.required("name", input.name));
//   QTRY_VOID(r.optional("notes", input.notes));
//   QTRY_VOID(r.finish());
class RecordReader {
 public:
  RecordReader(const Json& v, std::string expected, size_t field_count)
      : v_(v), expected_(std::move(expected)), field_count_(field_count) {}

  template <class T>
  Status required(std::string_view key, T& out) {
    QTRY_VOID(check_shape());
    const Json* f = find(key);
    ++index_;
    if (!f) {
      if (v_.is_array()) return length_error();
      return fail(fmt::format("missing field `{}`", key));
    }
    out = QTRY(JsonDecoder<T>::decode(*f));
    return {};
  }

  // A field that may be absent or null.
  template <class T>
  Status optional(std::string_view key, std::optional<T>& out) {
    QTRY_VOID(check_shape());
    const Json* f = find(key);
    ++index_;
    if (!f || f->is_null()) {
      out.reset();
      return {};
    }
    out = QTRY(JsonDecoder<T>::decode(*f));
    return {};
  }

  // A field with a default when absent (serde's #[serde(default)]).
  template <class T>
  Status defaulted(std::string_view key, T& out) {
    QTRY_VOID(check_shape());
    const Json* f = find(key);
    ++index_;
    if (!f) return {};
    out = QTRY(JsonDecoder<T>::decode(*f));
    return {};
  }

  // As finish(), and an array must also hold every field, optional ones included.
  Status finish_exact() {
    QTRY_VOID(finish());
    if (v_.is_array() && v_.size() < field_count_) return length_error();
    return {};
  }

  // An array with more elements than the record has fields is refused.
  Status finish() {
    QTRY_VOID(check_shape());
    if (v_.is_array() && v_.size() > field_count_)
      return fail(fmt::format("invalid length {}, expected fewer elements in array", v_.size()));
    return {};
  }

 private:
  const Json& v_;
  std::string expected_;
  size_t field_count_;
  size_t index_ = 0;

  Status check_shape() const {
    if (v_.is_object() || v_.is_array()) return {};
    return invalid_type(v_, expected_);
  }
  const Json* find(std::string_view key) const {
    if (v_.is_object()) {
      auto it = v_.find(std::string(key));
      return it == v_.end() ? nullptr : &*it;
    }
    return index_ < v_.size() ? &v_[index_] : nullptr;
  }
  tl::unexpected<Error> length_error() const {
    return fail(fmt::format("invalid length {}, expected {} with {} element{}", v_.size(), expected_,
                            field_count_, field_count_ == 1 ? "" : "s"));
  }
};

}  // namespace quillmar
