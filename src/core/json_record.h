#pragma once
// Building large answers member by member. A record's keys are a fixed list the caller knows
// to be distinct, so each member is appended in place: no duplicate search per key (as
// `operator[]` makes), and room for every member made once, where growing the member list
// would copy each key again (the keys are const, so they cannot be moved).

#include <cassert>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"

namespace quillmar {

namespace json_record_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace json_record_detail

class JsonRecord {
 public:
  explicit JsonRecord(size_t fields) : value_(Json::object()) { members().reserve(fields); }

  // An absent optional value is written as null.
  template <class V>
  JsonRecord& add(std::string_view key, V&& value) {
    assert(!value_.contains(key));
    if constexpr (json_record_detail::is_optional<std::remove_cvref_t<V>>) {
      if (!value) return add(key, nullptr);
      return add(key, *std::forward<V>(value));
    } else {
      members().emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(std::forward<V>(value)));
      return *this;
    }
  }

  Json take() && { return std::move(value_); }

 private:
  Json::object_t::Container& members() { return *value_.get_ptr<Json::object_t*>(); }
  Json value_;
};

// An empty JSON array with room for `n` elements.
inline Json json_array_for(size_t n) {
  Json out = Json::array();
  out.get_ptr<Json::array_t*>()->reserve(n);
  return out;
}

}  // namespace quillmar
