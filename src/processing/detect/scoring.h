#pragma once
// Ranking a face against a gallery and the jersey boost: a candidate whose stored number
// equals the number read below the face moves up, but never reaches auto-approval by that
// alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "processing/detect/galleries.h"

namespace quillmar::processing {

struct SubjectScore {
  int64_t subject_id = 0;
  int64_t embedding_id = 0;
  float score = 0;
};

inline constexpr float JERSEY_BOOST = 0.15f;
inline constexpr float JERSEY_CEILING_MARGIN = 0.001f;
// A face colour farther than this from every cluster of the candidate's team gets no boost.
inline constexpr float kJerseyColorGate = 200.0f;

// One entry per subject (its best reference; the earlier one on ties), highest first. NaN
// scores sort last.
std::vector<SubjectScore> score_subjects(std::span<const float> face,
                                         const std::vector<GalleryEntry>& gallery);

// Adds the boost (held below `ceiling`) to every candidate whose stored number equals the
// face's text byte for byte, then re-sorts. Nothing happens when the top already reaches the
// ceiling.
void apply_jersey_boost(std::vector<SubjectScore>& candidates,
                        const std::optional<std::string>& jersey_text,
                        std::optional<int64_t> face_color, const JerseyNumberMap& jerseys,
                        const SubjectCategoryMap& categories, const CategoryColorMap& colors,
                        float ceiling);

}  // namespace quillmar::processing
