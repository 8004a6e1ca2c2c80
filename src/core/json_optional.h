#pragma once
// An optional value as JSON: the value, or null when absent.

#include <optional>

#include "core/json.h"

namespace quillmar {

template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace quillmar
