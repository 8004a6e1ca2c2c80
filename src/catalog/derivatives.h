#pragma once
// The catalogue's generated JPEGs: every asset gets a thumb (512 px, quality 80) and a
// preview (the preview settings) in "catalog-derivatives/<first two hash characters>/" of
// the application data folder, named "<hash>-t.jpg" and "<hash>-p.jpg", each recorded in
// cat_derivatives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/preview_settings.h"
#include "core/app.h"
#include "core/error.h"
#include "db/pool.h"

namespace quillmar::catalog {

inline constexpr uint32_t kThumbLongEdge = 512;
inline constexpr uint8_t kThumbQuality = 80;
inline constexpr const char* kDerivativesFolder = "catalog-derivatives";

// The asset's folder, created with its parents. Errors: "resolving app data dir", or
// "creating <folder>" with the system's error as cause.
Result<std::filesystem::path> derivative_dir(const AppHandle& app, std::string_view content_hash);
std::filesystem::path thumb_file_name(std::string_view content_hash);
std::filesystem::path preview_file_name(std::string_view content_hash);

// Each takes the writer for its one statement.
Status record_preview_derivative(db::DbPool& pool, int64_t asset_id, const std::string& path,
                                 int64_t bytes, uint32_t long_edge, uint8_t quality);
Status record_thumb_derivative(db::DbPool& pool, int64_t asset_id, const std::string& path,
                               int64_t bytes);
// Fills width and height only where they are still NULL.
Status fill_asset_dimensions(db::DbPool& pool, int64_t asset_id, uint32_t width, uint32_t height);

// What ensure_asset_derivatives answers when it did not fail outright: none, or the message of
// the JPEG making that failed (no rows written then).
using DerivativeOutcome = std::optional<std::string>;

// Makes whatever the asset lacks. An error is a failure of the whole group (the folder, a
// non-UTF-8 path, the database); a failed JPEG is the outcome's message.
Result<DerivativeOutcome> ensure_asset_derivatives(
    const AppHandle& app, db::DbPool& pool, int64_t asset_id, std::string_view content_hash,
    const std::filesystem::path& render_path, bool has_thumb, bool has_preview,
    const std::optional<std::filesystem::path>& exiftool, const PreviewSettings& settings);

}  // namespace quillmar::catalog
