/*
 * Ranks subjects by their similarity to one face, then lets a matching jersey number lift some of
 * them. score_subjects folds the gallery to one best reference per subject; apply_jersey_boost
 * changes that list in place and sorts it again with the same comparator. It takes the front as
 * the top score, so the list must arrive sorted.
 */
#include "processing/detect/scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "face/cosine.h"

namespace quillmar::processing {

namespace {

// A NaN does not come before anything and two NaNs count as equal, which gives the sort the strict
// weak ordering it requires.
bool score_before(const SubjectScore& a, const SubjectScore& b) {
  if (std::isnan(a.score)) return false;
  if (std::isnan(b.score)) return true;
  return a.score > b.score;
}

// The boost's colour check for a face with a kit colour: only a candidate whose team has
// clusters is checked, against the nearest of them.
bool colour_allows(int64_t face_color, int64_t subject, const SubjectCategoryMap& categories,
                   const CategoryColorMap& colors) {
  auto category = categories.find(subject);
  if (category == categories.end()) return true;
  auto clusters = colors.find(category->second);
  if (clusters == colors.end() || clusters->second.empty()) return true;
  float best = std::numeric_limits<float>::infinity();
  for (const auto& c : clusters->second) best = std::min(best, cluster_distance(face_color, c));
  return best < kJerseyColorGate;
}

}  // namespace

std::vector<SubjectScore> score_subjects(std::span<const float> face,
                                         const std::vector<GalleryEntry>& gallery) {
  std::vector<SubjectScore> out;
  // Maps a subject to its position in `out`, so its entries need not be adjacent in the gallery.
  std::unordered_map<int64_t, size_t> index;
  for (const auto& entry : gallery) {
    const float s = face.empty() || face.size() != entry.embedding.size()
                        ? 0.0f
                        : face::cosine_similarity(face, entry.embedding);
    auto [it, fresh] = index.try_emplace(entry.subject_id, out.size());
    // Starting at minus infinity lets a first score below zero win. A NaN does not win, so a
    // subject with nothing else stays at minus infinity with its first embedding id.
    if (fresh)
      out.push_back(
          {entry.subject_id, entry.embedding_id, -std::numeric_limits<float>::infinity()});
    SubjectScore& best = out[it->second];
    if (s > best.score) best.score = s, best.embedding_id = entry.embedding_id;
  }
  std::stable_sort(out.begin(), out.end(), score_before);
  return out;
}

void apply_jersey_boost(std::vector<SubjectScore>& candidates,
                        const std::optional<std::string>& jersey_text,
                        std::optional<int64_t> face_color, const JerseyNumberMap& jerseys,
                        const SubjectCategoryMap& categories, const CategoryColorMap& colors,
                        float ceiling) {
  if (candidates.empty() || !jersey_text || jersey_text->empty() || jerseys.empty()) return;
  if (candidates.front().score >= ceiling) return;
  bool boosted = false;
  for (auto& c : candidates) {
    auto stored = jerseys.find(c.subject_id);
    if (stored == jerseys.end() || stored->second != *jersey_text) continue;
    if (face_color && !colour_allows(*face_color, c.subject_id, categories, colors)) continue;
    const float raised = c.score + JERSEY_BOOST;
    // With a ceiling of 0.60, a score of 0.40 becomes 0.55, while 0.50 would reach 0.65 and is
    // held at 0.599. A NaN ceiling sets no limit.
    c.score = std::isnan(ceiling) ? raised : std::min(raised, ceiling - JERSEY_CEILING_MARGIN);
    boosted = true;
  }
  if (boosted && candidates.size() > 1)
    std::stable_sort(candidates.begin(), candidates.end(), score_before);
}

}  // namespace quillmar::processing
