/*
 * Learns team colours from a photo's approved faces: it decodes the image once, crops the chest
 * below each face, reads one colour from it and stores that under the subject's category. The
 * writer is taken briefly for each lookup and insert, never during decoding or colour reading.
 */
#include "processing/detect/color_sampling.h"

#include "core/log.h"
#include "face/color_region_model.h"
#include "face/local/pipeline.h"
#include "image/kit_color.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

Result<image::RgbPixels> decode_as_stored(const std::filesystem::path& path) {
  auto img = QTRY(image::decode_image_file(path));
  return image::to_rgb8_as_stored(img);
}

}  // namespace

std::optional<int64_t> subject_category(db::DbPool& pool, int64_t subject_id) {
  auto w = pool.writer();
  auto row = w->query_optional(
      "SELECT category_id FROM subjects WHERE id = ?1",
      [](db::Statement& s) { return s.opt_int64(0); }, subject_id);
  // A failed read and a missing row both end here; a NULL category passes this test and comes back
  // as the empty inner optional.
  if (!row || !*row) return std::nullopt;
  return **row;
}

std::optional<uint32_t> chest_crop_color(const image::RgbPixels& crop,
                                         face::LockedSession* region_session) {
  if (region_session && crop.width >= face::kColorRegionMinCrop &&
      crop.height >= face::kColorRegionMinCrop) {
    // A failed model read falls through to the dominant colour instead of losing the sample.
    if (auto color = face::read_color_region(*region_session, crop)) return *color;
  }
  return image::dominant_color_excluding_skin(crop.width, crop.height, crop.data);
}

void sample_kit_colors(db::DbPool& pool, const std::filesystem::path& analysis_image,
                       const std::vector<ApprovedFace>& faces,
                       face::LockedSession* region_session) {
  auto pixels = decode_as_stored(analysis_image);
  if (!pixels) {
    LOG_WARN(kTarget, "color sample: image decode failed for {} — skipping: {}",
             analysis_image.string(), pixels.error().outermost());
    return;
  }
  for (const ApprovedFace& f : faces) {
    auto crop =
        face::chest_region_below_face(*pixels, float(f.x), float(f.y), float(f.w), float(f.h));
    if (!crop) continue;
    auto color = chest_crop_color(*crop, region_session);
    if (!color) continue;
    auto category = subject_category(pool, f.subject_id);
    if (!category) continue;
    Status inserted;
    {
      // The inner scope releases the writer before logging and before the next face's crop is
      // processed.
      auto w = pool.writer();
      inserted =
          face::insert_category_color_sample(*w, *category, *color, std::nullopt, "auto_approved");
    }
    if (!inserted) {
      LOG_WARN(kTarget, "color sample: insert failed for subject {} cat {}: {}", f.subject_id,
               *category, inserted.error().outermost());
      continue;
    }
    // The colour is packed with red in the high byte: 0x1a2b3c is logged as #1a2b3c.
    LOG_INFO(kTarget, "color sample: photo {} subject {} cat {} → #{:02x}{:02x}{:02x}",
             analysis_image.string(), f.subject_id, *category, (*color >> 16) & 0xff,
             (*color >> 8) & 0xff, *color & 0xff);
  }
}

}  // namespace quillmar::processing
