#include "processing/detect/confirm_color_sample.h"

#include <optional>
#include <string>

#include "commands/catalog/browse_cache.h"
#include "core/log.h"
#include "face/local/pipeline.h"
#include "image/image.h"
#include "image/kit_color.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

struct ConfirmedFace {
  std::string file_path;
  std::optional<int64_t> subject;
  float x = 0, y = 0, w = 0, h = 0;
};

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

std::optional<int64_t> subject_category(db::DbPool& pool, int64_t subject_id) {
  auto w = pool.writer();
  auto row = w->query_optional(
      "SELECT category_id FROM subjects WHERE id = ?1",
      [](db::Statement& s) { return s.opt_int64(0); }, subject_id);
  if (!row || !*row) return std::nullopt;
  return **row;
}

Result<image::RgbPixels> decode_as_stored(const std::filesystem::path& path) {
  auto img = QTRY(image::decode_image_file(path));
  return image::to_rgb8_as_stored(img);
}

}  // namespace

void sample_confirmed_face_color(db::DbPool& pool, const AppHandle& app, int64_t detection_id) {
  const auto face = read_face(pool, detection_id);
  if (!face || !face->subject) return;
  const auto category = subject_category(pool, *face->subject);
  if (!category) return;

  const auto image_path = catalog::preview_path_for_pipeline(app, face->file_path);
  auto pixels = decode_as_stored(image_path);
  if (!pixels) {
    LOG_WARN(kTarget, "confirm color sample: image decode failed for {} — skipping: {}",
             face->file_path, pixels.error().outermost());
    return;
  }
  auto chest = face::chest_region_below_face(*pixels, face->x, face->y, face->w, face->h);
  if (!chest) return;
  auto color = image::dominant_color_excluding_skin(chest->width, chest->height, chest->data);
  if (!color) return;

  Status inserted;
  {
    auto w = pool.writer();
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
