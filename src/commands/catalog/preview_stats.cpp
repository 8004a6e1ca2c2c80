/*
 * Counts the preview rows in the catalogue and those made at the settings now in force, and
 * returns both counts together with the settings they were compared with.
 */
#include "commands/catalog/preview_stats.h"

#include "catalog/preview_settings.h"
#include "db/pool.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

Result<Json> cmd_catalog_preview_stats(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  catalog::PreviewSettings settings = read_preview_settings(*pool);
  auto read = [](db::Statement& row) { return row.int64(0); };
  int64_t total = 0, matching = 0;
  {
    auto writer = pool->writer();
    total = QTRY(
        writer->query_one("SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'preview'", read));
    // A row with NULL in gen_dim or gen_quality equals nothing in SQL, so it counts in the total
    // but not as matching.
    matching = QTRY(writer->query_one(
        "SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'preview' AND gen_dim = ?1 AND "
        "gen_quality = ?2",
        read, static_cast<int64_t>(settings.preview_dim),
        static_cast<int64_t>(settings.preview_quality)));
  }
  Json out = Json::object();
  out["total"] = total;
  out["matching"] = matching;
  out["preview_dim"] = settings.preview_dim;
  out["preview_quality"] = settings.preview_quality;
  return out;
}

}  // namespace quillmar::commands
