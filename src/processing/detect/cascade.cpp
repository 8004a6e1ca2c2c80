/*
 * Decides for each detected face whether to keep it, which subject it matches and how far that
 * match is trusted, then stores the result. `match_and_store_face` drives the path: it filters the
 * face, calls `decide_match`, and inserts the detection and, with references-v2 on, a comparison
 * row pointing to it. `decide_match` scores the main gallery, applies the jersey boost and
 * thresholds the best score; an automatic approval is then checked against the headshot gallery
 * alone. The galleries and maps are borrowed through the context and only read.
 */
#include "processing/detect/cascade.h"

#include <cmath>

#include "core/log.h"
#include "face/cosine.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

// Repeats the scoring and jersey boost of the main path on another gallery, so the guardrail
// compares scores made in the same way.
std::vector<SubjectScore> boosted(const face::AnalyzedFace& face,
                                  const std::vector<GalleryEntry>& gallery,
                                  const CascadeContext& ctx) {
  auto list = score_subjects(face.embedding, gallery);
  apply_jersey_boost(list, face.jersey_text, std::nullopt, *ctx.jerseys, *ctx.categories,
                     *ctx.colors, ctx.thresholds.auto_approve);
  return list;
}

}  // namespace

const char* source_by_thresholds(float score, const MatchThresholds& t) {
  // The higher threshold is tested first. With the defaults 0.45 and 0.25, a score of 0.45 is
  // auto-approved, 0.30 is 'auto' and 0.20 is unmatched.
  if (score >= t.auto_approve) return "auto_approved";
  if (score >= t.match) return "auto";
  return "unmatched";
}

const char* cascade_label(const std::string& source) {
  if (source == "auto_approved") return "adaface_direct";
  if (source == "auto") return "borderline";
  return "below_floor";
}

double largest_face_area(const std::vector<face::AnalyzedFace>& faces) {
  double largest = 0;
  for (const auto& f : faces) {
    const double area = f.bbox_w * f.bbox_h;
    if (area > largest) largest = area;
  }
  return largest;
}

bool face_passes_filters(const face::AnalyzedFace& face, double largest_area,
                         const MatchThresholds& t) {
  if (float(face.score) < t.quality) return false;
  // A face without a focus value passes, even when the focus filter is on.
  if (t.focus > 0 && face.focus && float(*face.focus) < t.focus) return false;
  // With `min_bbox` 0.2 and a largest area of 0.05, faces under 0.01 are dropped. A zero limit
  // turns the check off.
  const double min_area = double(t.min_bbox) * largest_area;
  if (min_area > 0 && face.bbox_w * face.bbox_h < min_area) return false;
  return true;
}

bool ShadowValues::agree() const {
  const bool old_unmatched = old_source == "unmatched", new_unmatched = new_source == "unmatched";
  // Two unmatched sides agree even if their top subjects differ, because neither would have
  // assigned anyone.
  if (old_unmatched && new_unmatched) return true;
  return !old_unmatched && !new_unmatched && old_subject == new_subject;
}

MatchDecision decide_match(const face::AnalyzedFace& face, const CascadeContext& ctx,
                           ShadowValues* shadow) {
  const MatchThresholds& t = ctx.thresholds;
  auto main = score_subjects(face.embedding, *ctx.main_gallery);
  // The comparison is taken before `apply_jersey_boost` changes `main` in place; moved below it,
  // the new side would hold boosted scores and the old side plain ones.
  if (ctx.references_v2 && shadow) {
    auto headshots = score_subjects(face.embedding, *ctx.headshot_gallery);
    if (!headshots.empty()) {
      const auto& top = headshots.front();
      shadow->old_subject = top.subject_id;
      shadow->old_score = top.score;
      shadow->old_embedding = top.embedding_id;
      shadow->old_source = source_by_thresholds(top.score, t);
    }
    if (!main.empty()) {
      shadow->new_subject = main.front().subject_id;
      shadow->new_score = main.front().score;
      shadow->new_source = source_by_thresholds(main.front().score, t);
    }
  }
  apply_jersey_boost(main, face.jersey_text, std::nullopt, *ctx.jerseys, *ctx.categories,
                     *ctx.colors, t.auto_approve);

  MatchDecision d;
  if (main.empty()) return d;
  const SubjectScore top = main.front();
  d.source = source_by_thresholds(top.score, t);
  // The best candidate is recorded even when its score leaves the source unmatched. Only a face
  // with no candidates has no subject, so test the source, not the subject, to see whether a face
  // was assigned.
  d.subject = top.subject_id;
  d.confidence = top.score;
  d.top_similarity = top.score;

  if (ctx.references_v2 && d.source == "auto_approved") {
    auto h2 = boosted(face, *ctx.headshot_gallery, ctx);
    // Approval stands only if the headshots alone also reach the threshold with the same subject
    // on top.
    if (!h2.empty() && h2.front().score >= t.auto_approve &&
        h2.front().subject_id == top.subject_id)
      return d;
    // The held score is the subject's own headshot score if that lies between the two thresholds,
    // else the match threshold. With 0.45 and 0.25, a headshot score of 0.38 is kept as 0.38,
    // while 0.20, no score, or 0.50 behind another subject gives 0.25. Replacing the confidence
    // too keeps the stored number consistent with the lowered source.
    float held = t.match;
    for (const auto& c : h2)
      if (c.subject_id == top.subject_id && c.score >= t.match && c.score < t.auto_approve)
        held = c.score;
    LOG_INFO(kTarget,
             "ref-guardrail: held reference-driven auto (subject {}) in Review — headshots alone "
             "scored {} (conf {:.3f})",
             top.subject_id, h2.empty() ? "unmatched" : source_by_thresholds(h2.front().score, t),
             held);
    d.source = "auto";
    d.confidence = held;
    d.top_similarity = held;
  }
  return d;
}

Result<FaceOutcome> match_and_store_face(db::Connection& conn, int64_t photo_id,
                                         const face::AnalyzedFace& face, double largest_area,
                                         const CascadeContext& ctx) {
  if (!face_passes_filters(face, largest_area, ctx.thresholds)) return FaceOutcome{};
  ShadowValues shadow;
  const MatchDecision d = decide_match(face, ctx, &shadow);
  const std::string blob = QTRY(face::encode_embedding_blob(face.embedding));
  std::optional<double> confidence;
  if (d.confidence) confidence = double(*d.confidence);
  QTRY(conn.exec_params(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
      "matched_subject_id, match_confidence, match_source, ocr_number, match_source_cascade, "
      "adaface_top_similarity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      photo_id, face.bbox_x, face.bbox_y, face.bbox_w, face.bbox_h,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()),
      face.score, d.subject, confidence, d.source, face.jersey_text,
      std::string(cascade_label(d.source)), d.top_similarity));
  if (ctx.references_v2) {
    // Must be read before the next insert on this connection, which would replace the id.
    const int64_t detection_id = conn.last_insert_rowid();
    std::optional<double> old_score, new_score;
    if (shadow.old_score) old_score = double(*shadow.old_score);
    if (shadow.new_score) new_score = double(*shadow.new_score);
    QTRY(conn.exec_params(
        "INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score, "
        "old_source, old_embedding_id, new_subject_id, new_score, new_source, agree) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        ctx.job_id, photo_id, detection_id, shadow.old_subject, old_score, shadow.old_source,
        shadow.old_embedding, shadow.new_subject, new_score, shadow.new_source,
        int64_t(shadow.agree() ? 1 : 0)));
  }
  return FaceOutcome{true, d.source, d.subject};
}

}  // namespace quillmar::processing
