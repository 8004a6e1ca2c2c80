#pragma once
// Preview regeneration: previews made again at the current preview settings, from a file of
// the asset on a connected drive. It is a catalogue task: one runs at a time (shared with
// ingest), progress goes out as "catalog-ingest-progress" phase "regenerate", and
// catalog_ingest_cancel stops it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/preview_settings.h"
#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

struct RegenerationInstance {
  std::string role;
  int64_t volume_id = 0;
  std::string rel_path;
};

struct RegenerationItem {
  int64_t asset_id = 0;
  std::string content_hash;
  // gen_dim and gen_quality of the preview row; none without a row or with a NULL in either.
  std::optional<std::pair<int64_t, int64_t>> recorded;
  std::vector<RegenerationInstance> instances;
};

struct VolumeState {
  std::optional<std::string> mount_path;
  bool online = false;
};
using VolumeMap = std::unordered_map<int64_t, VolumeState>;

// The absolute path of the first instance of `role` (exact) whose volume is online and whose
// file is a regular file (not a link, not a folder); none when no instance qualifies.
std::optional<std::string> find_online_instance(const std::vector<RegenerationInstance>& instances,
                                                std::string_view role, const VolumeMap& volumes);

// What the workers of one run share.
struct RegenerationRun {
  AppHandle app;
  db::DbPool& pool;
  std::vector<RegenerationItem> items;
  bool force = false;
  catalog::PreviewSettings settings;
  VolumeMap volumes;
  std::optional<std::filesystem::path> exiftool;

  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> skipped_current{0};
  std::atomic<uint64_t> skipped_offline{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> regenerated{0};
};

// One worker thread's loop: until the items run out or the cancel flag is set.
void regenerate_previews_worker(RegenerationRun& run);

struct RegenerationResult {
  uint64_t total = 0, regenerated = 0, skipped_offline = 0, skipped_current = 0, errors = 0;
  bool cancelled = false;
  catalog::PreviewSettings settings;
};

// The run (blocking): settings, ExifTool, volumes, assets, workers, final event.
Result<RegenerationResult> regenerate_previews(const AppHandle& app, db::DbPool& pool, bool force);

Result<Json> cmd_catalog_regenerate_previews(CommandContext& ctx);

}  // namespace quillmar::commands
