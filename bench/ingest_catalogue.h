// Large catalogues for the ingest bench, made with SQL in one transaction: rows only, no
// files behind them, on the volume a root under "/" is recorded on ("path:/") and on others.
//   library: asset i in "<year>/<year>-<month>-<day>/", every other one on the internal disk,
//            the rest on two other volumes, every tenth also on a backup volume;
//   shoots:  camera-style shoots of 400 raw + JPEG pairs, alternately on the internal disk
//            and on a card volume.
#pragma once

#include <fmt/format.h>

#include <string>

#include "db/sqlite.h"
#include "db/transaction.h"

namespace quillmar::bench {

inline Status fill_ingest_catalogue(db::Connection& conn, const std::string& shape, int assets) {
  auto tx = QTRY(db::Transaction::begin(conn));
  QTRY_VOID(conn.exec(
      "INSERT INTO cat_volumes (id, volume_uuid, label, mount_path) VALUES (1, 'path:/', "
      "'Internal Disk', '/'), (2, 'uuid-card', 'CARD', NULL), (3, 'uuid-other', 'OTHER', NULL), "
      "(4, 'uuid-backup', 'BACKUP', NULL)"));
  const std::string numbers = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) ", assets);
  QTRY_VOID(conn.exec(
      numbers +
      "INSERT INTO cat_assets (id, content_hash, capture_at, width, height, people) SELECT i, "
      "printf('%064x', i), CASE WHEN i % 50 = 0 THEN NULL ELSE 1500000000 + (i * 7919) % "
      "200000000 END, 6000, 4000, CASE WHEN i % 5 = 0 THEN '[\"Player ' || (i % 300) || '\"]' END "
      "FROM n"));
  if (shape == "shoots") {
    // Shoot s = (i - 1) / 400 holds frames 1..400; even shoots on the disk, odd on the card.
    const std::string folder =
        "'Photos/' || (2015 + ((i - 1) / 400) % 10) || '/' || printf('%04d-%02d-%02d Shoot %d', "
        "2015 + ((i - 1) / 400) % 10, 1 + ((i - 1) / 400) % 12, 1 + ((i - 1) / 400) % 28, (i - 1) "
        "/ 400) || '/DCIM/100CANON/'";
    const std::string name = "printf('IMG_%04d', 1 + (i - 1) % 400)";
    const std::string volume = "CASE WHEN ((i - 1) / 400) % 2 = 0 THEN 1 ELSE 2 END";
    for (const auto& [ext, role, bytes] :
         {std::tuple("CR3", "raw", "30000000"), std::tuple("JPG", "jpeg", "9000000")})
      QTRY_VOID(conn.exec(fmt::format(
          "{}INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
          "SELECT i, {}, {} || {} || '.{}', {} || '.{}', {} + i % 1000, '{}' FROM n",
          numbers, volume, folder, name, ext, name, ext, bytes, role)));
  } else {
    const std::string folder =
        "(2018 + i % 7) || '/' || printf('%d-%02d-%02d', 2018 + i % 7, 1 + (i / 7) % 12, 1 + (i "
        "/ 84) % 28) || '/'";
    const std::string name = "printf('IMG_%05d', i)";
    QTRY_VOID(conn.exec(fmt::format(
        "{0}INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT i, CASE WHEN i % 2 = 0 THEN 1 ELSE 2 + i % 4 / 2 END, CASE WHEN i % 2 = 0 THEN "
        "'home/photographer/Pictures/' ELSE '' END || {1} || {2} || '.CR2', {2} || '.CR2', "
        "25000000 + i % 1000, 'original' FROM n",
        numbers, folder, name)));
    QTRY_VOID(conn.exec(fmt::format(
        "{0}INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT i, 4, 'backup/' || {1} || {2} || '.CR2', {2} || '.CR2', 25000000, 'original' "
        "FROM n WHERE i % 10 = 0",
        numbers, folder, name)));
  }
  QTRY_VOID(conn.exec(
      numbers +
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
      "SELECT i, k.kind, printf('/data/catalog-derivatives/%02x/%064x-%s.jpg', i % 256, i, "
      "substr(k.kind, 1, 1)), CASE k.kind WHEN 'thumb' THEN 40000 ELSE 400000 END, CASE k.kind "
      "WHEN 'thumb' THEN 512 ELSE 2048 END, 80 FROM n, (SELECT 'thumb' AS kind UNION ALL SELECT "
      "'preview') AS k"));
  QTRY_VOID(tx.commit());
  return conn.exec("ANALYZE");
}

}  // namespace quillmar::bench
