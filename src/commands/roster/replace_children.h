#pragma once
// Rewrites the whole child list of one owner (a roster's rows, a set's rows, an assignment
// list) in one deferred transaction, so a failure anywhere leaves the previous list standing.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"
#include "db/transaction.h"

namespace quillmar::commands {

// On the held connection `conn`: BEGIN DEFERRED, `delete_sql` with ?1 = owner, then the
// INSERT `insert_sql`, prepared once, for each item in order; COMMIT. `bind(stmt, item,
// position)` binds one item's values and answers false to skip it. The first failure ends
// the loop and rolls back, issuing ROLLBACK only while the transaction is still open.
template <class Item, class Bind>
Status replace_children(db::Connection& conn, std::string_view delete_sql,
                        std::string_view insert_sql, int64_t owner, const std::vector<Item>& items,
                        Bind&& bind) {
  auto tx = QTRY(db::Transaction::begin(conn));
  QTRY_VOID(conn.exec_params(delete_sql, owner));
  auto insert = QTRY(conn.prepare(insert_sql));
  for (size_t i = 0; i < items.size(); ++i) {
    insert.reset();
    if (!bind(insert, items[i], static_cast<int64_t>(i))) continue;
    QTRY_VOID(insert.run());
  }
  insert = db::Statement();  // released before COMMIT
  return tx.commit();
}

}  // namespace quillmar::commands
