// A generated catalogue for the catalogue benches: rows only, made with SQL in one
// transaction, no files behind them.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <random>
#include <string>

#include "db/sqlite.h"
#include "db/transaction.h"

namespace quillmar::bench {

// Fills the catalogue in one transaction: asset i lies in "<year>/<year>-<month>-<day>/" on
// volume i % 3, every tenth asset also on a backup volume, every fifth has people.
inline Status fill_catalog(db::Connection& conn, int assets) {
  auto tx = QTRY(db::Transaction::begin(conn));
  for (int v = 0; v < 4; ++v)
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)",
        fmt::format("uuid-{}", v), fmt::format("CARD {}", v),
        v == 0 ? std::optional<std::string>("/") : std::nullopt));
  std::mt19937 rng(42);
  for (int i = 1; i <= assets; ++i) {
    int year = 2018 + i % 7, month = 1 + (i / 7) % 12, day = 1 + (i / 84) % 28;
    std::string folder = fmt::format("{}/{}-{:02}-{:02}", year, year, month, day);
    std::string name = fmt::format("IMG_{:05}", i);
    std::optional<int64_t> capture;
    if (i % 50 != 0) capture = 1500000000 + static_cast<int64_t>(rng() % 200000000);
    std::optional<std::string> people;
    if (i % 5 == 0) people = fmt::format(R"(["Player {}","Coach {}"])", i % 300, i % 40);
    QTRY_VOID(
        conn.exec_params("INSERT INTO cat_assets (content_hash, capture_at, width, height, people) "
                         "VALUES (?1, ?2, 6000, 4000, ?3)",
                         fmt::format("{:064x}", i), capture, people));
    int64_t id = conn.last_insert_rowid();
    int volume = 1 + i % 3;
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "VALUES "
        "(?1, ?2, ?3, ?4, ?5, 'original')",
        id, volume, folder + "/" + name + ".CR2", name + ".CR2", 25000000 + i % 1000));
    if (i % 10 == 0)
      QTRY_VOID(
          conn.exec_params("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, "
                           "filename, bytes, role) VALUES "
                           "(?1, 4, ?2, ?3, ?4, 'original')",
                           id, "backup/" + folder + "/" + name + ".CR2", name + ".CR2", 25000000));
    if (i % 5 == 1)
      QTRY_VOID(
          conn.exec_params("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, "
                           "filename, bytes, role) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, 'jpeg')",
                           id, volume, folder + "/" + name + ".JPG", name + ".JPG", 8000000));
    for (const char* kind : {"thumb", "preview"})
      QTRY_VOID(conn.exec_params(
          "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
          "VALUES "
          "(?1, ?2, ?3, ?4, ?5, 80)",
          id, kind,
          fmt::format("/data/catalog-derivatives/{:02x}/{:064x}-{}.jpg", i % 256, i, kind[0]),
          kind[0] == 't' ? 40000 : 400000, kind[0] == 't' ? 512 : 2048));
  }
  QTRY_VOID(tx.commit());
  return conn.exec("ANALYZE");
}

}  // namespace quillmar::bench
