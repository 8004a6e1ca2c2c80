#pragma once
// catalog_estimate_previews: how much disk space the catalogue's JPEGs of a folder would take,
// from sample renders of at most 24 evenly spread photo groups. Nothing is catalogued.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/preview_settings.h"
#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

inline constexpr size_t kMaxEstimateSamples = 24;

struct PreviewEstimate {
  uint64_t files_seen = 0;
  uint64_t groups = 0;
  uint64_t sampled = 0;
  int64_t avg_preview_bytes = 0;
  int64_t avg_thumb_bytes = 0;
  int64_t est_total_bytes = 0;
  catalog::PreviewSettings settings;
};

// The positions of the samples among `groups` groups: a stride of groups / 24 (at least 1),
// at most 24 positions, all below `groups`.
std::vector<size_t> estimate_sample_positions(size_t groups);

// The body (blocking). The private scratch folder is made in `scratch_parent`, or in the
// application's private temporary folder when that is empty.
Result<PreviewEstimate> estimate_previews(const AppHandle& app, db::DbPool& pool,
                                          const std::string& root,
                                          const std::filesystem::path& scratch_parent);

Result<Json> cmd_catalog_estimate_previews(CommandContext& ctx);

}  // namespace quillmar::commands
