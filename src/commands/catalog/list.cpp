#include "commands/catalog/list.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "catalog/model.h"
#include "commands/catalog/list_routes.h"
#include "commands/catalog/list_statements.h"
#include "db/pool.h"
#include "db/transaction.h"

namespace quillmar {
Result<commands::CatalogFilter> JsonDecoder<commands::CatalogFilter>::decode(const Json& v) {
  commands::CatalogFilter f;
  RecordReader r(v, "struct CatalogFilter", 6);
  QTRY_VOID(r.optional("text", f.text));
  QTRY_VOID(r.optional("volume_id", f.volume_id));
  QTRY_VOID(r.optional("folder_volume_id", f.folder_volume_id));
  QTRY_VOID(r.optional("folder", f.folder));
  QTRY_VOID(r.required("limit", f.limit));
  QTRY_VOID(r.required("offset", f.offset));
  QTRY_VOID(r.finish());
  return f;
}
}  // namespace quillmar

namespace quillmar::commands {

namespace {

using namespace list_sql;

struct PageRow {
  int64_t id = 0;
  std::optional<int64_t> capture_at;
  int64_t rating = 0;
  std::optional<int64_t> width, height;
  std::optional<std::string> people, keywords, filename, thumb_path, preview_path;
};

Result<std::vector<PageRow>> read_page(db::Connection& conn, const PageQuery& q) {
  db::Statement st = QTRY(prepare_bound(conn, q));
  std::vector<PageRow> rows;
  while (QTRY(st.step())) {
    PageRow r;
    r.id = st.int64(0);
    r.capture_at = st.opt_int64(1);
    r.rating = st.int64(2);
    r.width = st.opt_int64(3);
    r.height = st.opt_int64(4);
    r.people = st.opt_text(5);
    r.keywords = st.opt_text(6);
    r.filename = st.opt_text(7);
    r.thumb_path = st.opt_text(8);
    r.preview_path = st.opt_text(9);
    rows.push_back(std::move(r));
  }
  return rows;
}

template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Result<Json> catalog_list_rows(db::Connection& conn, const CatalogFilter& filter,
                               catalog::QueryForm form, TextRoute route, ListTrace* trace) {
  auto volumes = QTRY(catalog::list_catalog_volumes(conn));
  std::unordered_set<int64_t> online;
  std::unordered_map<int64_t, std::string> labels;
  for (const auto& v : volumes) {
    if (v.is_online) online.insert(v.id);
    labels.emplace(v.id, v.label);
  }

  std::vector<PageRow> rows;
  ListTrace local_trace;
  ListTrace& t = trace ? *trace : local_trace;
  t = ListTrace{};
  if (form == catalog::QueryForm::Plain) {
    rows = QTRY(read_page(conn, build_plain_page_query(filter)));
  } else if (!has_filter(filter)) {
    // The page order's index alone, skipping the offset's entries in it.
    rows = QTRY(read_page(conn, build_page_query(filter)));
    t.route = "walk";
  } else {
    // The walk, the sets' counts and the rows see one snapshot.
    std::optional<db::Transaction> snapshot;
    if (conn.autocommit()) snapshot.emplace(QTRY(db::Transaction::begin(conn)));
    const auto match = QTRY(usable_match(conn, filter));
    Chosen chosen;
    if (route == TextRoute::Chosen) {
      chosen = QTRY(race_routes(conn, filter, match, t));
    } else if (route == TextRoute::FirstWalk && text_pattern(filter)) {
      PageWalk walk = QTRY(PageWalk::start(conn, filter));
      // The walk's answer holds once it has seen the page's last match or the last asset.
      if (QTRY(walk.walk_to(QTRY(tables_walk_budget(conn, page_end(filter)))))) {
        chosen.ids = std::move(walk.ids());
      } else {
        chosen = QTRY(run_route(conn, filter, Driver::Tables, std::nullopt, t));
      }
      t.visited += walk.visited();
    } else {
      chosen = QTRY(run_route(conn, filter, asked_driver(filter, route, match.has_value()),
                              match, t));
    }
    t.route = driver_name(chosen.driver);
    rows = QTRY(read_page(conn, rows_of_ids(chosen.ids)));
  }

  db::Statement vol_q =
      QTRY(conn.prepare("SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1"));
  Json out = Json::array();
  for (const auto& r : rows) {
    vol_q.reset();
    vol_q.bind(1, r.id);
    bool is_online = false;
    std::vector<std::string> names;
    while (QTRY(vol_q.step())) {
      int64_t vid = vol_q.int64(0);
      if (online.count(vid)) is_online = true;
      auto it = labels.find(vid);
      if (it != labels.end()) names.push_back(it->second);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    Json j = Json::object();
    j["asset_id"] = r.id;
    j["filename"] = r.filename.value_or("");
    j["capture_at"] = opt_json(r.capture_at);
    j["rating"] = r.rating;
    j["width"] = opt_json(r.width);
    j["height"] = opt_json(r.height);
    j["thumb_path"] = opt_json(r.thumb_path);
    j["preview_path"] = opt_json(r.preview_path);
    j["online"] = is_online;
    j["volumes"] = names;
    j["people"] = opt_json(r.people);
    j["keywords"] = opt_json(r.keywords);
    out.push_back(std::move(j));
  }
  return out;
}

PlainPageStatement plain_page_statement(const CatalogFilter& filter) {
  PageQuery q = build_plain_page_query(filter);
  PlainPageStatement out{std::move(q.sql), {}};
  for (auto& p : q.params) {
    if (p.integer)
      out.values.emplace_back(*p.integer);
    else
      out.values.emplace_back(std::move(p.text));
  }
  return out;
}

Result<Json> cmd_catalog_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto filter = QTRY(ctx.arg<CatalogFilter>("filter"));
  auto reader = pool->reader();
  return catalog_list_rows(*reader, filter);
}

}  // namespace quillmar::commands
