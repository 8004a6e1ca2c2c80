/*
 * Reads the preview size and quality as raw settings text, one key at a time, and leaves parsing,
 * defaults and limits to the settings store's functions.
 */
#include "catalog/preview_settings.h"

#include "db/settings_store.h"

namespace quillmar::catalog {

std::optional<std::string> read_setting_text(db::DbPool& pool, std::string_view key) {
  auto w = pool.writer();
  return db::settings::read_raw(*w, key);
}

PreviewSettings read_preview_settings(db::DbPool& pool) {
  PreviewSettings s;
  s.preview_dim =
      db::settings::catalog_preview_dim(read_setting_text(pool, db::settings::kCatalogPreviewDim));
  s.preview_quality = db::settings::catalog_preview_quality(
      read_setting_text(pool, db::settings::kCatalogPreviewQuality));
  return s;
}

}  // namespace quillmar::catalog
