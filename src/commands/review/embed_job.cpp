#include "commands/review/embed_job.h"

#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_pool.h"
#include "processing/embed/embed_job.h"

namespace quillmar::commands {

Result<Json> cmd_processing_embed_job(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  // Resolved once for the whole run.
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  auto stamp = [&](int64_t photo_id) {
    return templates::stamp_photo_metadata(*pool, exiftool, photo_id);
  };
  // Every kept ExifTool process writes photos; the catalogue refresh's reads take whichever
  // process is free next (a process answers any options a command gives it). Twice as many
  // photos as processes are started, the pool running as many at once as it keeps: a process
  // that finishes while an earlier photo is still being written takes the next photo instead
  // of waiting for that one's turn to be recorded (1.2-1.3 times six ExifTool processes side
  // by side with one photo a process, 1.05-1.2 with two).
  return processing::to_json(QTRY(
      processing::run_embed_job(*pool, ctx.app(), job_id, stamp, 2 * exif::exiftool_pool_width())));
}

}  // namespace quillmar::commands
