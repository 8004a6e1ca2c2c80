#pragma once
// What the text search index tests read back: the index's entries, and a wait for the build
// beside to complete it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "db/text_search_index.h"

namespace quillmar::db::text_search_checks {

// Every (term, row) pair of both index tables.
inline std::vector<std::string> index_entries(Connection& conn) {
  std::vector<std::string> out;
  for (const char* table : {"cat_search_names", "cat_search_tags"}) {
    EXPECT_TRUE(conn.exec(fmt::format(
        "CREATE VIRTUAL TABLE temp.entries USING fts5vocab(main, {}, 'instance')", table)));
    auto rows = conn.query_all("SELECT term || ' ' || doc FROM temp.entries ORDER BY 1",
                               [](Statement& s) { return s.text(0); });
    EXPECT_TRUE(rows) << rows.error().chain();
    if (rows) out.insert(out.end(), rows->begin(), rows->end());
    out.push_back("--");
    EXPECT_TRUE(conn.exec("DROP TABLE temp.entries"));
  }
  return out;
}

// Whether the pool's index is complete within a minute; the reader goes back between looks.
inline bool wait_complete(DbPool& pool) {
  for (int i = 0; i < 6000; ++i) {
    {
      auto r = pool.reader();
      if (text_search_index_complete(*r).value_or(false)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quillmar::db::text_search_checks
