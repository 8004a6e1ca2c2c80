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
  // Two thirds of the kept ExifTool processes write photos side by side; the rest serve the
  // catalogue refresh's reads running behind the stamping (half as many), which would
  // otherwise end a writing process to start a reading one (their options differ) each time.
  const size_t kept = exif::exiftool_pool_width();
  return processing::to_json(QTRY(
      processing::run_embed_job(*pool, ctx.app(), job_id, stamp, kept > 2 ? kept * 2 / 3 : kept)));
}

}  // namespace quillmar::commands
