#pragma once
// The read-only context of a detection run: reference galleries, jersey numbers, subject
// categories, learned and kit colour clusters, the photos to do, and the shadow-log reset.
// Every loader runs on the writer connection the caller holds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"
#include "face/color_cluster.h"

namespace quillmar::processing {

struct GalleryEntry {
  int64_t embedding_id = 0;
  int64_t subject_id = 0;
  std::vector<float> embedding;
};
struct GalleryRow : GalleryEntry {
  bool is_alternate = false;
};

using JerseyNumberMap = std::unordered_map<int64_t, std::string>;
using SubjectCategoryMap = std::unordered_map<int64_t, int64_t>;

using face::cluster_distance;
using face::CLUSTER_FULL_COUNT;
using face::CLUSTER_SHORTFALL_PENALTY;
using face::ColorCluster;
using face::redmean_distance;
using LearnedClusterMap = std::map<int64_t, std::vector<ColorCluster>>;
using CategoryColorMap = std::map<int64_t, std::vector<ColorCluster>>;

struct PhotoToDo {
  int64_t photo_id = 0;
  std::string file_path;
};

inline constexpr float CLUSTER_MERGE_DISTANCE = 80.0f;
inline constexpr size_t MAX_CLUSTERS_PER_CATEGORY = 4;

// "global" only for exactly "global"; every other outcome (no row, failed read) is "job".
std::string resolve_match_scope(const Result<std::optional<std::string>>& stored);

// Non-staff references of the matching model version, without / with alternates, in
// statement order. A BLOB that does not decode fails the whole load.
Result<std::vector<GalleryEntry>> load_reference_gallery(db::Connection& conn,
                                                         const std::string& scope, int64_t job_id,
                                                         const std::string& model_version);
Result<std::vector<GalleryRow>> load_reference_gallery_with_alternates(
    db::Connection& conn, const std::string& scope, int64_t job_id,
    const std::string& model_version);
std::vector<GalleryEntry> entries_of(const std::vector<GalleryRow>& rows);
std::vector<GalleryEntry> non_alternate_entries_of(const std::vector<GalleryRow>& rows);

// Jersey numbers as stored (staff included), for the scope.
Result<JerseyNumberMap> load_jersey_numbers(db::Connection& conn, const std::string& scope,
                                            int64_t job_id);
Status clear_shadow_log(db::Connection& conn, int64_t job_id);
Result<SubjectCategoryMap> load_subject_categories(db::Connection& conn,
                                                   const std::vector<int64_t>& subject_ids);
Result<LearnedClusterMap> load_learned_color_clusters(db::Connection& conn,
                                                      const std::vector<int64_t>& category_ids);
CategoryColorMap build_category_color_map(const LearnedClusterMap& learned,
                                          const std::map<int64_t, std::vector<int64_t>>& kit);
Result<std::vector<PhotoToDo>> load_photos_to_do(db::Connection& conn, int64_t job_id);

}  // namespace quillmar::processing
