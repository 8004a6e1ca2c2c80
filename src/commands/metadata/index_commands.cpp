/*
 * Maintains single entries of the photo index and reports its state. Roots live in
 * photo_index_roots and photos in photo_index; promoting a root writes only the first table, and
 * dropping a file only the second. Errors of these writes and of the re-index pass through one
 * helper that shortens their text.
 */
#include "commands/metadata/index_commands.h"

#include "db/pool.h"
#include "db/row_reader.h"
#include "exif/exiftool_path.h"
#include "store/photo_index.h"

namespace quillmar::commands {

namespace {

// The commands answer only the outermost text of an error ("read tags /a.jpg").
template <class T>
Result<T> outer(Result<T> r) {
  // A success passes through untouched; a failure is rebuilt from its top text alone, without the
  // causes.
  if (r) return r;
  return fail(r.error().outermost());
}

}  // namespace

Result<Json> cmd_index_promote_root(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto root = QTRY(ctx.arg<PagePath>("rootPath")).str();
  auto writer = pool->writer();
  // A new root starts with a count of 0 and a 1970 time, which the status, sorted by time
  // descending, puts after roots with later times. A root already present keeps its time and
  // count.
  QTRY_VOID(outer(writer->exec_params(
      "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) VALUES (?1, "
      "'1970-01-01 00:00:00', 0) ON CONFLICT(root_path) DO NOTHING",
      root)));
  return Json(nullptr);
}

Result<Json> cmd_index_one(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<PagePath>("filePath")).str();
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  return store::indexed_photo_json(QTRY(outer(store::reindex_photo_file(*pool, exiftool, path))));
}

Result<Json> cmd_index_remove_path(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Taken as plain text and compared exactly with the stored path; a path that is not indexed
  // deletes nothing and still answers null.
  auto path = QTRY(ctx.arg<std::string>("filePath"));
  auto writer = pool->writer();
  QTRY_VOID(outer(writer->exec_params("DELETE FROM photo_index WHERE file_path = ?1", path)));
  return Json(nullptr);
}

Result<Json> cmd_index_status(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto writer = pool->writer();  // one hold: the roots and the total from one moment
  auto st = QTRY(writer->prepare(
      "SELECT root_path, last_indexed_at, photo_count FROM photo_index_roots ORDER BY "
      "last_indexed_at DESC"));
  auto roots = QTRY(db::collect_rows(st, [](const db::Statement& row) -> Result<Json> {
    db::RowReader r(row);
    Json root = Json::object();
    root["root_path"] = r.text(0);
    root["last_indexed_at"] = r.text(1);
    root["photo_count"] = r.integer(2);
    return r.finish(std::move(root));
  }));
  // Counts the photo rows themselves, not the sum of the roots' photo_count, so the two figures
  // can differ.
  auto total = QTRY(writer->query_one("SELECT COUNT(*) FROM photo_index",
                                      [](db::Statement& st) { return st.int64(0); }));
  Json out = Json::object();
  out["roots"] = Json(std::move(roots));
  out["total_photos"] = total;
  return out;
}

}  // namespace quillmar::commands
