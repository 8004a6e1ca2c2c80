/*
 * Gathers four totals with one aggregate query each; the command wraps that reading in the pool's
 * answer cache, under the key "stats", and hands it a reader connection to use.
 */
#include "commands/catalog/stats.h"

#include "db/catalog_answer_cache.h"
#include "db/pool.h"

namespace quillmar::commands {

Result<Json> catalog_stats(db::Connection& conn) {
  auto count = [&conn](std::string_view sql) {
    return conn.query_one(sql, [](db::Statement& row) { return row.int64(0); });
  };
  Json out = Json::object();
  out["asset_count"] = QTRY(count("SELECT COUNT(*) FROM cat_assets"));
  out["instance_count"] = QTRY(count("SELECT COUNT(*) FROM cat_file_instances"));
  out["volume_count"] = QTRY(count("SELECT COUNT(*) FROM cat_volumes"));
  // SUM over no rows is NULL, so COALESCE makes an empty catalogue report 0 bytes instead of a
  // NULL.
  out["derivative_bytes"] = QTRY(count("SELECT COALESCE(SUM(bytes), 0) FROM cat_derivatives"));
  return out;
}

Result<Json> cmd_catalog_stats(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto reader = pool->reader();
  return pool->catalog_answers().answer(*reader, db::CatalogPart::Totals, "stats",
                                        [](db::Connection& conn) { return catalog_stats(conn); });
}

}  // namespace quillmar::commands
