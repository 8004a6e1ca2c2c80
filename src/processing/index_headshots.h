#pragma once
// Reference faces from headshots: a batch of headshot files becomes new subjects, each with
// its first reference embedding, a thumbnail and a jersey number; and the pass that embeds
// the thumbnails of an organization's subjects that lack a reference of the current model.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_decode.h"
#include "db/pool.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"

namespace quillmar::processing {

// What a headshot or thumbnail pass answers per file while no engine is registered.
inline constexpr std::string_view kHeadshotEngineUnavailable =
    "Local engine unavailable — detection requires the on-device models.";

// The face with the highest detector score; among equal scores the later one. Null for none.
const face::AnalyzedFace* best_face(const std::vector<face::AnalyzedFace>& faces);

struct IndexHeadshotInput {
  std::string file_path;
  std::string display_name;
  std::string external_id;  // the Person ID, compared exactly
};

struct IndexHeadshotOutcome {
  std::string file_path;
  std::string external_id;
  std::string status = "error";
  std::optional<int64_t> subject_id;
  std::optional<double> face_confidence;
  std::optional<std::string> error_message;
  Json to_json() const;
};

struct IndexHeadshotsResult {
  int64_t organization_id = 0;
  uint64_t total = 0, created = 0, no_face = 0, duplicate = 0, errored = 0;
  std::vector<IndexHeadshotOutcome> items;
  // Counts the outcome under its status and keeps it.
  void add(IndexHeadshotOutcome outcome);
  Json to_json() const;
};

// Sends "index-headshots-progress" for the outcome at `index` (0-based); a failed send is
// dropped.
void emit_index_headshots_progress(const AppHandle& app, int64_t organization_id, uint64_t total,
                                   uint64_t index, const IndexHeadshotOutcome& outcome);

struct HeadshotBatch {
  int64_t organization_id = 0;
  std::optional<int64_t> category_id;
  std::optional<int64_t> subcategory_id;
  std::vector<IndexHeadshotInput> items;
};

// Creates one subject per headshot, in order. Every failure is that file's outcome.
IndexHeadshotsResult index_headshots(const AppHandle& app, db::DbPool& pool,
                                     const HeadshotBatch& batch);

// Embeds the thumbnail of every subject of the organization that has one and no reference
// of the current model version. Fails only when the subjects cannot be listed.
Result<IndexHeadshotsResult> embed_org_headshots(db::DbPool& pool, const AppHandle& app,
                                                 int64_t organization_id);

}  // namespace quillmar::processing

namespace quillmar {
template <>
struct JsonDecoder<processing::IndexHeadshotInput> {
  static Result<processing::IndexHeadshotInput> decode(const Json& v);
};
}  // namespace quillmar
