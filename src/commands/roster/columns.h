#pragma once
// Reading result columns into the JSON the page receives.

#include "core/json.h"
#include "db/sqlite.h"

namespace quillmar::commands {

inline Json text_or_null(const db::Statement& st, int i) {
  return st.is_null(i) ? Json(nullptr) : Json(st.text(i));
}

}  // namespace quillmar::commands
