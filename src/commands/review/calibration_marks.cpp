/*
 * Stores one boolean mark on a photo or a detection row. The four commands differ in the argument
 * that carries the id and in the SQL they hand to set_mark, which reads the arguments and runs the
 * statement.
 */
#include "commands/review/calibration_marks.h"

#include "db/pool.h"

namespace quillmar::commands {

namespace {

// One UPDATE in autocommit mode; an id that matches no row is not an error.
Result<Json> set_mark(CommandContext& ctx, std::string_view id_key, std::string_view sql) {
  auto id = QTRY(ctx.arg<int64_t>(id_key));
  auto flag = QTRY(ctx.arg<bool>("flag"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // The flag is bound first and the id second, so a statement passed in needs ?1 as the new value
  // and ?2 as the row id. A true flag is stored as 1, a false one as 0.
  QTRY(pool->writer()->exec_params(sql, flag ? 1 : 0, id));
  return Json(nullptr);
}

}  // namespace

Result<Json> cmd_processing_set_photo_excluded_from_calibration(CommandContext& ctx) {
  return set_mark(ctx, "photoId",
                  "UPDATE job_photos SET excluded_from_calibration = ?1 WHERE id = ?2");
}

Result<Json> cmd_processing_set_photo_ocr_miss_flag(CommandContext& ctx) {
  return set_mark(ctx, "photoId",
                  "UPDATE job_photos SET ocr_miss_visible_jersey = ?1 WHERE id = ?2");
}

Result<Json> cmd_processing_set_excluded_from_calibration(CommandContext& ctx) {
  return set_mark(ctx, "detectionId",
                  "UPDATE face_detections SET excluded_from_calibration = ?1 WHERE id = ?2");
}

Result<Json> cmd_processing_set_ocr_miss_flag(CommandContext& ctx) {
  return set_mark(ctx, "detectionId",
                  "UPDATE face_detections SET ocr_miss_visible_jersey = ?1 WHERE id = ?2");
}

}  // namespace quillmar::commands
