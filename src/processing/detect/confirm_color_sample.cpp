/*
 * Stores a team colour sample for one detection when its match has been confirmed. It reads the
 * face's box and subject, looks up the category, and only then decodes the preview image, so a
 * detection that cannot give a sample costs no decoding. Each database step takes the writer anew,
 * leaving it free while the image is processed. Whatever goes wrong, the caller gets no error;
 * decode and insert failures are logged.
 */
#include "processing/detect/confirm_color_sample.h"

#include <optional>
#include <string>

#include "catalog/browse_cache.h"
#include "core/log.h"
#include "face/local/pipeline.h"
#include "image/image.h"
#include "image/kit_color.h"
#include "processing/detect/color_sampling.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

struct ConfirmedFace {
  std::string file_path;
  std::optional<int64_t> subject;
  float x = 0, y = 0, w = 0, h = 0;
};

// A failed read and an unknown id look the same to the caller. The writer is released on return.
std::optional<ConfirmedFace> read_face(db::DbPool& pool, int64_t detection_id) {
  auto w = pool.writer();
  auto row = w->query_optional(
      "SELECT jp.file_path, fd.matched_subject_id, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h "
      "FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE fd.id = ?1",
      [](db::Statement& s) {
        return ConfirmedFace{s.text(0),       s.opt_int64(1),  float(s.dbl(2)),
                             float(s.dbl(3)), float(s.dbl(4)), float(s.dbl(5))};
      },
      detection_id);
  if (!row || !*row) return std::nullopt;
  return **row;
}

// The photo is decoded whole on its stored grid (damage anywhere fails it) but only the chest is
// kept; none when the box gives no chest.
Result<std::optional<image::RgbPixels>> decode_chest(const std::filesystem::path& path,
                                                     const ConfirmedFace& face) {
  const image::Image stored = image::as_stored(QTRY(image::decode_image_file(path)));
  // The box is placed using the stored image's size, the same grid the crop is taken from, so the
  // two must not be given differently oriented images.
  const auto area =
      face::chest_area_below_face(stored.width(), stored.height(), face.x, face.y, face.w, face.h);
  // An empty optional means there is no chest to read, which the caller skips silently; an error
  // means decoding or conversion failed, which it logs.
  if (!area) return std::optional<image::RgbPixels>();
  return std::optional<image::RgbPixels>(QTRY(image::to_rgb8_area_as_stored(stored, *area)));
}

}  // namespace

void sample_confirmed_face_color(db::DbPool& pool, const AppHandle& app, int64_t detection_id) {
  const auto face = read_face(pool, detection_id);
  if (!face || !face->subject) return;
  const auto category = subject_category(pool, *face->subject);
  if (!category) return;

  const auto image_path = catalog::preview_path_for_pipeline(app, face->file_path);
  auto chest = decode_chest(image_path, *face);
  if (!chest) {
    LOG_WARN(kTarget, "confirm color sample: image decode failed for {} — skipping: {}",
             face->file_path, chest.error().outermost());
    return;
  }
  if (!*chest) return;
  // Uses the dominant colour directly, with no region model as in `chest_crop_color`.
  auto color =
      image::dominant_color_excluding_skin((*chest)->width, (*chest)->height, (*chest)->data);
  if (!color) return;

  Status inserted;
  {
    auto w = pool.writer();
    // Unlike the samples of a detection run, this one carries its detection id and the source
    // "confirmed".
    inserted = face::insert_category_color_sample(*w, *category, *color, detection_id, "confirmed");
  }
  if (!inserted) {
    LOG_WARN(kTarget, "confirm color sample: insert failed for detection {} cat {}: {}",
             detection_id, *category, inserted.error().outermost());
    return;
  }
  LOG_INFO(kTarget, "confirm color sample: detection {} subject {} cat {} → #{:02x}{:02x}{:02x}",
           detection_id, *face->subject, *category, (*color >> 16) & 0xff, (*color >> 8) & 0xff,
           *color & 0xff);
}

}  // namespace quillmar::processing
