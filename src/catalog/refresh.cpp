/*
 * Works in three passes: paths to asset ids, ids to targets (which file to hash, which to read
 * metadata from), then targets to row updates. The metadata of all targets is read in one batch
 * before the last pass and matched back by position. The writer is held only in short scopes
 * around database calls, so hashing and the metadata tool run while other code can use it. Finding
 * no asset or no reachable file ends in success with nothing changed.
 */
#include "catalog/refresh.h"

#include <optional>
#include <unordered_map>

#include "catalog/asset_lookup.h"
#include "catalog/content_hash.h"
#include "catalog/model.h"
#include "core/log.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "exif/metadata_source.h"
#include "exif/people_keywords.h"
#include "platform/catalog_fs.h"

namespace quillmar::catalog {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::catalog";

struct RefreshTarget {
  int64_t asset_id = 0;
  std::string hash_file;
  std::string metadata_file;
};

struct Candidate {
  std::string role;
  std::string path;
};

const Candidate* first_with_role(const std::vector<Candidate>& list, std::string_view role) {
  for (const auto& c : list)
    if (c.role == role) return &c;
  return nullptr;
}

}  // namespace

Status refresh_catalog_asset_after_metadata_write(const AppHandle& app,
                                                  const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto pool = app.state<db::DbPool>();
  if (!pool) return fail("database pool is not available");

  std::vector<int64_t> asset_ids;
  {
    auto writer = pool->writer();
    asset_ids = QTRY(assets_at_paths(*writer, paths));
  }
  if (asset_ids.empty()) return {};

  // Loaded once for all assets, so the online flags are computed once per volume rather than once
  // per instance.
  std::unordered_map<int64_t, CatVolume> volumes;
  {
    auto writer = pool->writer();
    for (auto& v : QTRY(list_catalog_volumes(*writer))) volumes.emplace(v.id, std::move(v));
  }

  std::vector<RefreshTarget> targets;
  for (int64_t asset_id : asset_ids) {
    std::vector<CatFileInstance> instances;
    {
      auto writer = pool->writer();
      instances = QTRY(list_asset_instances(*writer, asset_id));
    }
    std::vector<Candidate> candidates;
    for (const auto& inst : instances) {
      auto it = volumes.find(inst.volume_id);
      if (it == volumes.end() || !it->second.is_online || !it->second.mount_path) continue;
      std::string path = instance_absolute_path(*it->second.mount_path, inst.rel_path);
      // An instance row can outlive its file, so the path is checked on disk before it can be
      // chosen.
      if (platform::is_plain_file(path)) candidates.push_back({inst.role, path});
    }
    if (candidates.empty()) continue;
    // The candidates keep the instances' order by role text, which decides the last fallback.
    // Pointers into the list stay valid because nothing is added after this point.
    const Candidate* hash_file = first_with_role(candidates, "raw");
    if (!hash_file) hash_file = first_with_role(candidates, "original");
    if (!hash_file) hash_file = &candidates.front();
    RefreshTarget t{asset_id, hash_file->path, {}};
    std::string sidecar = exif::metadata_source_path(t.hash_file);
    // A different path back means the metadata is read from there instead of the hashed file.
    // Otherwise, with raw "a.cr2" and jpeg "a.jpg", the hash comes from "a.cr2" and the metadata
    // from "a.jpg".
    if (sidecar != t.hash_file) {
      t.metadata_file = sidecar;
    } else {
      const Candidate* jpeg = first_with_role(candidates, "jpeg");
      t.metadata_file = jpeg ? jpeg->path : t.hash_file;
    }
    targets.push_back(std::move(t));
  }
  if (targets.empty()) return {};

  // One reader run for every target; the runner moves a long file list into an argument
  // file, so thousands of paths never meet the command-line limit.
  std::vector<exif::PeopleAndKeywords> meta;
  if (auto exiftool = exif::resolve_exiftool_path(app)) {
    std::vector<std::string> files;
    for (const auto& t : targets) files.push_back(t.metadata_file);
    auto read = exif::exiftool_read_people_keywords(*exiftool, files);
    if (read)
      meta = std::move(*read);
    else
      LOG_WARN(kTarget, "catalog refresh meta read failed: {}", read.error().chain());
  }

  for (size_t i = 0; i < targets.size(); ++i) {
    const auto& t = targets[i];
    if (auto hash = file_content_hash(t.hash_file)) {
      std::optional<CatAsset> holder;
      bool looked_up = false;
      {
        auto writer = pool->writer();
        auto found = find_asset_by_hash(*writer, *hash);
        if (found) {
          looked_up = true;
          holder = std::move(*found);
        }
      }
      // A failed lookup is treated like a collision, because writing a hash another asset holds
      // would break the UNIQUE rule and end the whole refresh with an error. The asset's own
      // unchanged hash passes.
      if (!looked_up || (holder && holder->id != t.asset_id)) {
        LOG_WARN(kTarget, "catalog refresh: hash collision for asset {} \xE2\x80\x94 hash kept",
                 t.asset_id);
      } else {
        auto writer = pool->writer();
        QTRY_VOID(writer->exec_params(
            "UPDATE cat_assets SET content_hash = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
            *hash, t.asset_id));
      }
    }
    // Without the tool, or after a failed read, `meta` is empty, so people and keywords keep their
    // old values while hashes are still refreshed.
    if (i < meta.size()) {
      auto writer = pool->writer();
      QTRY_VOID(writer->exec_params(
          "UPDATE cat_assets SET people = ?1, keywords = ?2, updated_at = CURRENT_TIMESTAMP WHERE "
          "id = ?3",
          string_list_column(meta[i].people), string_list_column(meta[i].keywords), t.asset_id));
    }
  }
  return {};
}

}  // namespace quillmar::catalog
