#pragma once
// Copying catalogue assets out: catalog_export_assets (originals from online drives, or the
// stamped preview JPEGs), the unique-name copy and the metadata stamping both exports share.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

// Copies `source` into `folder` under `name`, or under "<stem> 2<ext>", "<stem> 3<ext>", ...
// when the name is taken. The free-name test is the exclusive create itself, so two exports
// into one folder never pick the same name. Answers the written path or the system error;
// a failed copy leaves no partial file.
tl::expected<std::filesystem::path, std::string> copy_to_unique_name(
    const std::filesystem::path& source, const std::filesystem::path& folder,
    const std::string& name);

// Stamps the asset's people, keywords and capture time into `file` with ExifTool ("+=", so
// lists in the file are extended). An asset with none of the three is left untouched.
Status embed_catalog_metadata(const AppHandle& app, db::DbPool& pool, int64_t asset_id,
                              const std::filesystem::path& file);

// The ExifTool options of the stamping (without the file path).
std::vector<std::string> embed_arguments(const std::vector<std::string>& people,
                                         const std::vector<std::string>& keywords,
                                         std::optional<int64_t> capture_at);

struct ExportResult {
  uint64_t files_exported = 0;
  uint64_t assets_skipped = 0;
  std::vector<std::string> errors;  // at most 20
};

// The export body (kind already checked).
Result<ExportResult> export_assets(const AppHandle& app, db::DbPool& pool,
                                   const std::vector<int64_t>& asset_ids,
                                   const std::filesystem::path& dest_dir, const std::string& kind);

Result<Json> cmd_catalog_export_assets(CommandContext& ctx);

}  // namespace quillmar::commands
