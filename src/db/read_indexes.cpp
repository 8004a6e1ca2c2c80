/*
 * Brings the database's extra indexes in line with the two lists in the header, dropping retired
 * names before it adds.
 */
#include "db/read_indexes.h"

#include <fmt/format.h>

#include "core/log.h"

namespace quillmar::db {

Status create_read_indexes(Connection& conn) {
  for (const auto& name : kRetiredReadIndexes)
    QTRY_VOID(conn.exec(fmt::format("DROP INDEX IF EXISTS {};", name)));
  for (const auto& index : kReadIndexes) {
    auto known = QTRY(conn.query_one(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1",
        [](Statement& s) { return s.int64(0); }, index.name));
    // The name alone decides, so an edited definition reaches existing databases only under a new
    // name.
    if (known > 0) continue;
    QTRY_VOID(conn.exec(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}; ANALYZE {};", index.name,
                                    index.definition, index.name)));
    LOG_DEBUG("quillmar_desktop_lib", "created read index {}", index.name);
  }
  return {};
}

}  // namespace quillmar::db
