// A generated catalogue whose oldest tenth alone holds a text (bench::fill_oldest): rows only.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "seed_util.h"

namespace quillmar::bench {

// The text the oldest tenth of fill_oldest's assets holds, and nothing else.
inline constexpr const char* kOldestTenthText = "img_00";

// Fills an empty catalogue with `assets` assets whose capture times rise with the id, one in 17
// without one; each has one JPEG on the mounted drive, named "IMG_%07d" of its id scaled to a
// million (so "IMG_00" begins the names of the oldest tenth only), in a folder of its year; nine
// in ten carry the keyword "school".
inline Status fill_oldest(db::Connection& conn, int64_t assets) {
  auto fill = QTRY(BulkFill::begin(conn));
  QTRY_VOID(
      conn.exec("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('oldest-ssd', "
                "'SSD', '/')"));
  const int64_t volume = conn.last_insert_rowid();
  auto ins = QTRY(RowInserts::prepare(conn));
  const int64_t start = 1420070400;  // 2015-01-01
  const int64_t step = std::max<int64_t>(1, 10 * 365 * 86400 / std::max<int64_t>(assets, 1));
  for (int64_t id = 1; id <= assets; ++id) {
    std::optional<int64_t> at;
    if (id % 17 != 0) at = start + id * step;
    const std::string name =
        fmt::format("IMG_{:07}.JPG", assets <= 1000000 ? id * 1000000 / assets : id);
    const std::string hash = fmt::format("{:016x}{:048x}", 0x01de57ULL, id);
    QTRY_VOID(ins.asset
                  .bind_all(id, hash, at, 6000, 4000, std::optional<std::string>(),
                            id % 10 != 0 ? std::optional<std::string>(R"(["school"])")
                                         : std::optional<std::string>())
                  .run());
    ins.asset.reset();
    const std::string folder = at ? std::to_string(1970 + *at / 31556952) : "undated";
    QTRY_VOID(ins.add_file(id, volume, folder + "/" + name, name, 8000000 + id % 1000, "original"));
    QTRY_VOID(ins.add_derivatives(id, hash));
  }
  QTRY_VOID(fill.finish());
  return conn.exec("ANALYZE");
}

}  // namespace quillmar::bench
