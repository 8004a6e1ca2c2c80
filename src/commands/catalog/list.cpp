#include "commands/catalog/list.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "catalog/model.h"
#include "commands/answer_text.h"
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
  db::StatementRef ref = QTRY(cached_bound(conn, q));
  db::Statement& st = *ref;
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

// The page's rows, read by the route `form` and `route` give.
Result<std::vector<PageRow>> page_rows(db::Connection& conn, const CatalogFilter& filter,
                                       catalog::QueryForm form, TextRoute route, ListTrace* trace) {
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
    auto choose = [&](const std::optional<std::string>& match) -> Result<Chosen> {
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
        chosen =
            QTRY(run_route(conn, filter, asked_driver(filter, route, match.has_value()), match, t));
      }
      return chosen;
    };
    const auto match = QTRY(usable_match(conn, filter));
    auto tried = choose(match);
    // A page that failed while it read the text index reads the tables instead. The index may
    // look complete to this snapshot even when it was damaged (the build beside may already
    // have made it again, after this snapshot began), so any such failure is tried once more
    // without it; a failure of the tables' own is answered as it comes.
    if (!tried && match) {
      t = ListTrace{};
      tried = choose(std::nullopt);
    }
    Chosen chosen = QTRY(std::move(tried));
    t.route = driver_name(chosen.driver);
    rows = QTRY(read_page(conn, rows_of_ids(chosen.ids)));
  }

  return rows;
}

// The drives that hold each row's files, read as the page is written: whether one of them is
// online, and their labels in byte order, each once.
class RowVolumes {
 public:
  static Result<RowVolumes> open(db::Connection& conn) {
    RowVolumes out;
    for (const auto& v : QTRY(catalog::list_catalog_volumes(conn))) {
      if (v.is_online) out.online_ids_.insert(v.id);
      out.labels_.emplace(v.id, v.label);
    }
    out.query_.emplace(
        QTRY(conn.cached("SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1")));
    return out;
  }

  Status read(int64_t asset_id) {
    db::Statement& query = **query_;
    query.reset();
    query.bind(1, asset_id);
    online = false;
    names.clear();
    while (QTRY(query.step())) {
      int64_t vid = query.int64(0);
      if (online_ids_.count(vid)) online = true;
      auto it = labels_.find(vid);
      if (it != labels_.end()) names.push_back(it->second);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return {};
  }

  bool online = false;
  std::vector<std::string> names;

 private:
  std::unordered_set<int64_t> online_ids_;
  std::unordered_map<int64_t, std::string> labels_;
  std::optional<db::StatementRef> query_;
};

template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Result<Json> page_value(db::Connection& conn, const std::vector<PageRow>& rows) {
  RowVolumes volumes = QTRY(RowVolumes::open(conn));
  Json out = Json::array();
  for (const auto& r : rows) {
    QTRY_VOID(volumes.read(r.id));
    Json j = Json::object();
    j["asset_id"] = r.id;
    j["filename"] = r.filename.value_or("");
    j["capture_at"] = opt_json(r.capture_at);
    j["rating"] = r.rating;
    j["width"] = opt_json(r.width);
    j["height"] = opt_json(r.height);
    j["thumb_path"] = opt_json(r.thumb_path);
    j["preview_path"] = opt_json(r.preview_path);
    j["online"] = volumes.online;
    j["volumes"] = volumes.names;
    j["people"] = opt_json(r.people);
    j["keywords"] = opt_json(r.keywords);
    out.push_back(std::move(j));
  }
  return out;
}

void opt_integer(AnswerText& out, const std::optional<int64_t>& v) {
  if (v)
    out.integer(*v);
  else
    out.raw("null");
}

void opt_string(AnswerText& out, const std::optional<std::string>& v) {
  if (v)
    out.string(*v);
  else
    out.raw("null");
}

// The text page_value's dump would give, written straight from the rows: a page of 100,000
// rows as a value is a few hundred thousand small blocks, which outlive the answer as holes in
// the heap.
Result<RawJson> page_text(db::Connection& conn, const std::vector<PageRow>& rows) {
  RowVolumes volumes = QTRY(RowVolumes::open(conn));
  // The keys, the numbers and two labels take about 200 bytes a row; the texts add theirs.
  size_t room = 2;
  for (const auto& r : rows) {
    room += 200;
    for (const auto* text : {&r.filename, &r.thumb_path, &r.preview_path, &r.people, &r.keywords})
      if (*text) room += (*text)->size();
  }
  AnswerText out(room);
  out.raw("[");
  for (size_t i = 0; i < rows.size(); ++i) {
    const PageRow& r = rows[i];
    QTRY_VOID(volumes.read(r.id));
    out.raw(i == 0 ? "{\"asset_id\":" : ",{\"asset_id\":");
    out.integer(r.id);
    out.raw(",\"filename\":");
    out.string(r.filename ? std::string_view(*r.filename) : std::string_view());
    out.raw(",\"capture_at\":");
    opt_integer(out, r.capture_at);
    out.raw(",\"rating\":");
    out.integer(r.rating);
    out.raw(",\"width\":");
    opt_integer(out, r.width);
    out.raw(",\"height\":");
    opt_integer(out, r.height);
    out.raw(",\"thumb_path\":");
    opt_string(out, r.thumb_path);
    out.raw(",\"preview_path\":");
    opt_string(out, r.preview_path);
    out.raw(",\"online\":");
    out.boolean(volumes.online);
    out.raw(",\"volumes\":[");
    for (size_t k = 0; k < volumes.names.size(); ++k) {
      if (k > 0) out.raw(",");
      out.string(volumes.names[k]);
    }
    out.raw("],\"people\":");
    opt_string(out, r.people);
    out.raw(",\"keywords\":");
    opt_string(out, r.keywords);
    out.raw("}");
  }
  out.raw("]");
  return std::move(out).finish();
}

// One snapshot for the whole page, unless the caller holds one: the walk, the sets' counts, the
// rows and each row's volumes agree, and the page's statements share one read lock instead of
// taking and dropping it for every row's volumes.
Result<std::optional<db::Transaction>> page_snapshot(db::Connection& conn) {
  std::optional<db::Transaction> snapshot;
  if (conn.autocommit()) snapshot.emplace(QTRY(db::Transaction::begin(conn)));
  return snapshot;
}

}  // namespace

Result<Json> catalog_list_rows(db::Connection& conn, const CatalogFilter& filter,
                               catalog::QueryForm form, TextRoute route, ListTrace* trace) {
  auto snapshot = QTRY(page_snapshot(conn));
  return page_value(conn, QTRY(page_rows(conn, filter, form, route, trace)));
}

Result<RawJson> catalog_list_text(db::Connection& conn, const CatalogFilter& filter,
                                  catalog::QueryForm form, TextRoute route, ListTrace* trace) {
  auto snapshot = QTRY(page_snapshot(conn));
  return page_text(conn, QTRY(page_rows(conn, filter, form, route, trace)));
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

Result<RawJson> cmd_catalog_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto filter = QTRY(ctx.arg<CatalogFilter>("filter"));
  return catalog_list_text(*pool, filter);
}

}  // namespace quillmar::commands
