#pragma once
// A catalogue whose matches lie in the shapes that make one route cheap and another dear: a
// text every 50th asset holds (spread), one a run of consecutive assets holds (a stretch), names
// held only by the last tenth in page order (the far end), a volume holding every other asset
// and one holding the 30 oldest, folders by year, ids of 0 and below, ties and missing capture
// times.

#include <optional>
#include <string>

#include "commands/catalog/list.h"
#include "support/catalog_fixture.h"

namespace quillmar::testing {

class ShapedCatalogue : public CatalogFixture {
 protected:
  static constexpr int64_t kBigVolume = 1, kOtherVolume = 2, kOldVolume = 3;

  // Where a page looks: a volume, a folder on a volume, both or neither.
  struct Place {
    std::optional<int64_t> volume, folder_volume;
    std::optional<std::string> folder;
  };
  static commands::CatalogFilter filter_of(const std::optional<std::string>& text,
                                           const Place& place, int64_t limit, int64_t offset) {
    commands::CatalogFilter f;
    f.text = text;
    f.volume_id = place.volume;
    f.folder_volume_id = place.folder_volume;
    f.folder = place.folder;
    f.limit = limit;
    f.offset = offset;
    return f;
  }

  void fill_shapes(int assets) {
    add_volume("BIG", dir().string());
    add_volume("OTHER", std::nullopt);
    add_volume("OLD", std::nullopt);
    const std::string n = std::to_string(assets);
    const std::string stretch_from = std::to_string(assets * 2 / 5);
    const std::string stretch_to = std::to_string(assets * 2 / 5 + assets / 50 - 1);
    std::string sql = "BEGIN;";
    // Ids start at -19, so twenty of them are 0 or below.
    sql +=
        std::string(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
            ") INSERT INTO cat_assets (id, content_hash, capture_at, people, keywords) SELECT i - "
            "20, printf('%064x', i), CASE WHEN i % 37 = 0 THEN NULL ELSE 1500000000 + ((i * 7919) "
            "% "
            "4999) * 60 END, CASE WHEN i % 5 = 0 THEN '[\"Player ' || (i % 300) || '\"]' END, CASE "
            "WHEN i % 50 = 0 THEN '[\"team, player 7\"]' WHEN i BETWEEN " +
            stretch_from + " AND " + stretch_to + " THEN '[\"relay\"]' END FROM n") +
        ";";
    sql +=
        std::string(
            "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
            "SELECT id, 1 + (id & 1), (2018 + abs(id) % 7) || '/' || printf('DSC_%06d.CR2', id + "
            "20), "
            "printf('DSC_%06d.CR2', id + 20), 1000, 'original' FROM cat_assets") +
        ";";
    sql +=
        std::string(
            "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
            "SELECT id, 1 + (id & 1), printf('root_%06d.JPG', id + 20), printf('root_%06d.JPG', id "
            "+ "
            "20), 500, 'jpeg' FROM cat_assets WHERE id % 10 = 3") +
        ";";
    sql += std::string(
               "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes) SELECT id, 'thumb', "
               "'/d/' || id || '-t.jpg', 10 FROM cat_assets WHERE id % 3 <> 0") +
           ";";
    // The far end: the last tenth in page order, named as no other asset is.
    sql +=
        std::string(
            "UPDATE cat_file_instances SET filename = 'IMG_00' || substr(filename, 5), rel_path = "
            "'far/IMG_00' || substr(filename, 5) WHERE role = 'original' AND asset_id IN (SELECT "
            "id "
            "FROM cat_assets ORDER BY capture_at IS NULL, capture_at DESC, id DESC LIMIT -1 "
            "OFFSET " +
            std::to_string(assets - assets / 10) + ")") +
        ";";
    sql +=
        std::string(
            "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
            "SELECT id, 3, 'old/' || id || '.TIF', id || '.TIF', 9, 'original' FROM (SELECT id "
            "FROM "
            "cat_assets WHERE capture_at IS NOT NULL ORDER BY capture_at, id LIMIT 30)") +
        ";";
    sql += "COMMIT;";
    exec(sql);
    exec("ANALYZE");
  }
};

}  // namespace quillmar::testing
