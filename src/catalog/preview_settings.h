#pragma once
// The size and quality catalogue previews are made with; every catalogue task reads them
// here so that they agree on defaults and limits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.h"

namespace quillmar::catalog {

struct PreviewSettings {
  uint32_t preview_dim = 2048;   // long edge, 1024..4096
  uint8_t preview_quality = 80;  // JPEG quality, 60..95
};

// Each key is read under its own writer hold. Never fails: missing or malformed values give
// the defaults.
PreviewSettings read_preview_settings(db::DbPool& pool);

// The `settings` row's text; none for no row, NULL or a database error.
std::optional<std::string> read_setting_text(db::DbPool& pool, std::string_view key);

}  // namespace quillmar::catalog
