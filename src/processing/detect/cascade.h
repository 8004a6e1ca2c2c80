#pragma once
// The per-face decision of a detection run: quality, focus and size filters, scoring against
// the galleries, the jersey boost, the source by thresholds, the reference guardrail, and the
// face's rows in face_detections and match_shadow_log (inside the photo's transaction).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"
#include "face/local/pipeline.h"
#include "processing/detect/galleries.h"
#include "processing/detect/scoring.h"

namespace quillmar::processing {

struct MatchThresholds {
  float auto_approve = 0.45f;  // A
  float match = 0.25f;         // M
  float quality = 0.7f;        // Q
  float focus = 0.0f;          // F; 0 or less is off
  float min_bbox = 0.0f;       // P, 0..1 of the largest face; 0 is off
};

// What the cascade reads of the run's context; the pointers stay valid for the run.
struct CascadeContext {
  int64_t job_id = 0;
  MatchThresholds thresholds;
  bool references_v2 = true;
  const std::vector<GalleryEntry>* main_gallery = nullptr;
  const std::vector<GalleryEntry>* headshot_gallery = nullptr;
  const JerseyNumberMap* jerseys = nullptr;
  const SubjectCategoryMap* categories = nullptr;
  const CategoryColorMap* colors = nullptr;
};

// 'auto_approved' at or above A, 'auto' at or above M, else 'unmatched'.
const char* source_by_thresholds(float score, const MatchThresholds& t);
// 'adaface_direct', 'borderline' or 'below_floor'.
const char* cascade_label(const std::string& source);

// The largest w x h of the photo's faces, NaN ignored.
double largest_face_area(const std::vector<face::AnalyzedFace>& faces);
bool face_passes_filters(const face::AnalyzedFace& face, double largest_area,
                         const MatchThresholds& t);

struct MatchDecision {
  std::string source = "unmatched";
  std::optional<int64_t> subject;
  std::optional<float> confidence;
  double top_similarity = 0;
};

// The shadow comparison: headshot-only top (old) against the main top (new), before boosts.
struct ShadowValues {
  std::optional<int64_t> old_subject, old_embedding, new_subject;
  std::optional<float> old_score, new_score;
  std::string old_source = "unmatched", new_source = "unmatched";
  bool agree() const;
};

// Scores, boosts and decides one kept face; fills `shadow` when the reference-v2
// comparison is on.
MatchDecision decide_match(const face::AnalyzedFace& face, const CascadeContext& ctx,
                           ShadowValues* shadow);

struct FaceOutcome {
  bool kept = false;
  std::string source;
  std::optional<int64_t> subject;
};

// Filters, decides and inserts one face of a photo.
Result<FaceOutcome> match_and_store_face(db::Connection& conn, int64_t photo_id,
                                         const face::AnalyzedFace& face, double largest_area,
                                         const CascadeContext& ctx);

}  // namespace quillmar::processing
