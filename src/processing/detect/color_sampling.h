#pragma once
// The kit colour samples a detection run learns from its auto-approved faces: the chest below
// each face, read by the colour-region model or as the dominant colour, stored as a sample of
// the subject's team.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "db/pool.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::processing {

struct ApprovedFace {
  int64_t subject_id = 0;
  double x = 0, y = 0, w = 0, h = 0;  // fractions of the photo
};

// The subject's category, read under its own hold of the writer; none for no row, a NULL
// category or a failed read.
std::optional<int64_t> subject_category(db::DbPool& pool, int64_t subject_id);

// The kit colour of one chest crop: the model's when `region_session` is given and the crop is
// at least 8 x 8 and the model succeeds, else the dominant non-skin colour; none when the crop
// has no usable colour.
std::optional<uint32_t> chest_crop_color(const image::RgbPixels& crop,
                                         face::LockedSession* region_session);

// Samples the photo's approved faces from its analysis image. Never fails: a decode failure
// skips the photo, a face without crop, colour or category is skipped, a failed insert loses
// only its sample; each is logged. `region_session` is null when region sampling is off.
void sample_kit_colors(db::DbPool& pool, const std::filesystem::path& analysis_image,
                       const std::vector<ApprovedFace>& faces, face::LockedSession* region_session);

}  // namespace quillmar::processing
