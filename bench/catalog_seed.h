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

// The shapes that make one route of a filtered page cheap and another dear, for a catalogue that
// holds them beside the plain one's.
struct CatalogShapes {
  // When on: keywords "team, player 7" on every 50th asset (spread evenly) and "relay" on a run
  // of 2 % of consecutive assets (one stretch: together in the file, spread in page order, as
  // capture times are random); files named "DSC_..." but for the last tenth in page order, named
  // "IMG_00..." (the far end); volume 1 holding every other asset (half) and volume 5 ("OLD")
  // also holding the 1,000 oldest.
  bool on = false;
};

// Fills the catalogue in one transaction: asset i lies in "<year>/<year>-<month>-<day>/" on
// volume i % 3, every tenth asset also on a backup volume, every fifth has people. With
// `shapes` the catalogue also holds those shapes (and volumes as they say).
inline Status fill_catalog(db::Connection& conn, int assets, CatalogShapes shapes = {}) {
  auto tx = QTRY(db::Transaction::begin(conn));
  for (int v = 0; v < (shapes.on ? 5 : 4); ++v)
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)",
        fmt::format("uuid-{}", v), v == 4 ? std::string("OLD") : fmt::format("CARD {}", v),
        v == 0 ? std::optional<std::string>("/") : std::nullopt));
  std::mt19937 rng(42);
  for (int i = 1; i <= assets; ++i) {
    int year = 2018 + i % 7, month = 1 + (i / 7) % 12, day = 1 + (i / 84) % 28;
    std::string folder = fmt::format("{}/{}-{:02}-{:02}", year, year, month, day);
    std::string name = shapes.on ? fmt::format("DSC_{:07}", i) : fmt::format("IMG_{:05}", i);
    std::optional<int64_t> capture;
    if (i % 50 != 0) capture = 1500000000 + static_cast<int64_t>(rng() % 200000000);
    std::optional<std::string> people;
    if (i % 5 == 0) people = fmt::format(R"(["Player {}","Coach {}"])", i % 300, i % 40);
    std::optional<std::string> keywords;
    if (shapes.on && i % 50 == 24) keywords = R"(["team, player 7"])";
    if (shapes.on && i >= assets / 5 * 2 && i < assets / 5 * 2 + assets / 50)
      keywords = R"(["relay"])";
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_assets (content_hash, capture_at, width, height, people, keywords) "
        "VALUES (?1, ?2, 6000, 4000, ?3, ?4)",
        fmt::format("{:064x}", i), capture, people, keywords));
    int64_t id = conn.last_insert_rowid();
    int volume = shapes.on ? (i % 2 == 0 ? 1 : 2 + (i / 2) % 2) : 1 + i % 3;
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
  if (shapes.on) {
    QTRY_VOID(conn.exec_params(
        "UPDATE cat_file_instances SET filename = 'IMG_00' || substr(filename, 5), rel_path = "
        "substr(rel_path, 1, length(rel_path) - length(filename)) || 'IMG_00' || "
        "substr(filename, 5) WHERE asset_id IN (SELECT id FROM cat_assets ORDER BY capture_at IS "
        "NULL, capture_at DESC, id DESC LIMIT -1 OFFSET ?1)",
        assets - assets / 10));
    QTRY_VOID(conn.exec(
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT id, 5, 'old/' || id || '.TIF', id || '.TIF', 9000000, 'original' FROM (SELECT id "
        "FROM cat_assets WHERE capture_at IS NOT NULL ORDER BY capture_at, id LIMIT 1000)"));
  }
  QTRY_VOID(tx.commit());
  return conn.exec("ANALYZE");
}

}  // namespace quillmar::bench
