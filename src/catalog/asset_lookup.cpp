#include "catalog/asset_lookup.h"

#include <algorithm>
#include <optional>

namespace quillmar::catalog {

namespace {

// The reference: the composed path of every instance compared with the path.
constexpr std::string_view kPlainLookup =
    "SELECT i.asset_id FROM cat_file_instances i JOIN cat_volumes v ON v.id = i.volume_id WHERE "
    "(CASE WHEN v.mount_path = '/' THEN '/' || i.rel_path ELSE v.mount_path || '/' || "
    "i.rel_path END) = ?1";

struct VolumePrefix {
  int64_t id = 0;
  std::string prefix;  // what the composed path of each of its instances starts with
};

Result<std::vector<VolumePrefix>> volume_prefixes(db::Connection& conn) {
  return conn.query_all(
      "SELECT id, mount_path FROM cat_volumes WHERE mount_path IS NOT NULL ORDER BY id",
      [](db::Statement& st) {
        std::string mount = st.text(1);
        return VolumePrefix{st.int64(0), mount == "/" ? mount : mount + "/"};
      });
}

void add_once(std::vector<int64_t>& ids, int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

Result<std::vector<int64_t>> plain_assets_at_paths(db::Connection& conn,
                                                   const std::vector<std::string>& paths) {
  std::vector<int64_t> ids;
  db::Statement st = QTRY(conn.prepare(kPlainLookup));
  for (const auto& p : paths) {
    st.reset();
    st.bind(1, p);
    if (QTRY(st.step())) add_once(ids, st.int64(0));
  }
  return ids;
}

}  // namespace

Result<std::vector<int64_t>> assets_at_paths(db::Connection& conn,
                                             const std::vector<std::string>& paths,
                                             QueryForm form) {
  if (form == QueryForm::Plain) return plain_assets_at_paths(conn, paths);
  std::vector<int64_t> ids;
  if (paths.empty()) return ids;
  const auto volumes = QTRY(volume_prefixes(conn));
  db::Statement st = QTRY(conn.prepare(
      "SELECT asset_id FROM cat_file_instances WHERE volume_id = ?1 AND rel_path = ?2"));
  for (const auto& p : paths) {
    // A path is "<prefix><rel_path>" exactly when it starts with the volume's prefix and the
    // rest is the relative path. Where volumes' paths nest ("/" holds every other mount) more
    // than one instance can lie at the path: the first volume's answers, as the plain
    // statement answers it on the program's catalogue, walking the volumes in their order.
    std::optional<int64_t> found;
    for (const auto& v : volumes) {
      if (!p.starts_with(v.prefix)) continue;
      st.reset();
      st.bind(1, v.id);
      st.bind(2, std::string_view(p).substr(v.prefix.size()));
      if (QTRY(st.step())) {
        found = st.int64(0);
        break;
      }
    }
    if (found) add_once(ids, *found);
  }
  return ids;
}

}  // namespace quillmar::catalog
