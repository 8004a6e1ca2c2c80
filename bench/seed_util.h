// What the catalogue generators share: a seeded generator that gives the same numbers with every
// standard library, draws of skewed weights, and a fill that puts a million rows in quickly.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/catalog_generation.h"
#include "db/orphan_watch.h"
#include "db/sqlite.h"
#include "db/transaction.h"

namespace quillmar::bench {

// splitmix64: the same numbers from the same seed with every standard library.
struct SeedRng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return double(next() >> 11) * 0x1.0p-53; }
  int below(int n) { return int(unit() * n); }
  bool chance(double p) { return unit() < p; }
  template <class T>
  void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[size_t(below(int(i)))]);
  }
};

// Draws index k with a weight given at construction (1 / (k + 1)^s for a Zipf-like one).
struct Weighted {
  std::vector<double> cumulative;
  explicit Weighted(const std::vector<double>& weights) {
    double total = 0;
    for (double w : weights) cumulative.push_back(total += w);
  }
  static Weighted zipf(int n, double s) {
    std::vector<double> w;
    for (int k = 0; k < n; ++k) w.push_back(1.0 / std::pow(k + 1, s));
    return Weighted(w);
  }
  int draw(SeedRng& rng) const {
    auto at =
        std::upper_bound(cumulative.begin(), cumulative.end(), rng.unit() * cumulative.back());
    return int(std::min<size_t>(size_t(at - cumulative.begin()), cumulative.size() - 1));
  }
};

// The name among `names` whose share of `assets` lies nearest `share`.
template <class T>
const T& nearest_share(const std::vector<T>& names, int64_t assets, double share) {
  auto off = [&](const T& n) { return std::abs(double(n.assets) / double(assets) - share); };
  return *std::min_element(names.begin(), names.end(),
                           [&](const T& a, const T& b) { return off(a) < off(b); });
}

// A fill of many rows in one transaction. The writers' triggers (the generation counts and the
// orphan watch) fire on every row and would take half the fill; they are dropped first and made
// again once the rows are in, as at open, and the generation stepped once for all the rows. A
// cache that holds the pages being filled keeps the transaction from spilling pages to the log
// again and again; the connection's own size is set back at the end.
class BulkFill {
 public:
  static Result<BulkFill> begin(db::Connection& conn) {
    auto triggers = QTRY(conn.query_all(
        "SELECT name FROM sqlite_master WHERE type = 'trigger' AND (substr(name, 1, length(?1)) "
        "= ?1 OR substr(name, 1, length(?2)) = ?2)",
        [](db::Statement& st) { return st.text(0); },
        std::string(db::kCatalogGenerationTable) + "_", std::string(db::kOrphanWatchTable) + "_"));
    for (const auto& name : triggers) QTRY_VOID(conn.exec("DROP TRIGGER \"" + name + "\""));
    const int64_t cache_pages =
        QTRY(conn.query_one("PRAGMA cache_size", [](db::Statement& st) { return st.int64(0); }));
    QTRY_VOID(conn.exec("PRAGMA cache_size = -262144"));
    auto tx = QTRY(db::Transaction::begin(conn));
    return BulkFill(conn, std::move(tx), cache_pages, !triggers.empty());
  }

  // Commits the rows, then puts the cache size and the triggers back.
  Status finish() {
    QTRY_VOID(tx_.commit());
    QTRY_VOID(conn_->exec(fmt::format("PRAGMA cache_size = {}", cache_pages_)));
    if (!had_triggers_) return {};
    QTRY_VOID(db::create_catalog_generation(*conn_));
    QTRY_VOID(conn_->exec(fmt::format("UPDATE {} SET files = files + 1, totals = totals + 1",
                                      db::kCatalogGenerationTable)));
    return db::create_orphan_watch(*conn_);
  }

 private:
  BulkFill(db::Connection& conn, db::Transaction tx, int64_t cache_pages, bool had_triggers)
      : conn_(&conn), tx_(std::move(tx)), cache_pages_(cache_pages), had_triggers_(had_triggers) {}
  db::Connection* conn_;
  db::Transaction tx_;
  int64_t cache_pages_;
  bool had_triggers_;
};

// The statements a generator inserts its rows with.
struct RowInserts {
  db::Statement asset, file, derivative;
  static Result<RowInserts> prepare(db::Connection& conn) {
    return RowInserts{
        QTRY(conn.prepare("INSERT INTO cat_assets (id, content_hash, capture_at, width, height, "
                          "people, keywords) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")),
        QTRY(conn.prepare("INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, "
                          "filename, bytes, role) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")),
        QTRY(conn.prepare("INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, "
                          "gen_dim, gen_quality) VALUES (?1, ?2, ?3, ?4, ?5, 80)"))};
  }
  Status add_file(int64_t asset, int64_t volume, const std::string& rel_path,
                  const std::string& filename, int64_t bytes, const char* role) {
    auto done = file.bind_all(asset, volume, rel_path, filename, bytes, role).run();
    file.reset();
    return done;
  }
  // The thumb and preview rows of an asset whose hash is `hash`.
  Status add_derivatives(int64_t asset, const std::string& hash) {
    for (const char* k : {"thumb", "preview"}) {
      auto done = derivative
                      .bind_all(asset, k,
                                fmt::format("/data/catalog-derivatives/{}/{}-{}.jpg",
                                            hash.substr(0, 2), hash, k[0]),
                                k[0] == 't' ? 40000 : 400000, k[0] == 't' ? 512 : 2048)
                      .run();
      derivative.reset();
      QTRY_VOID(done);
    }
    return {};
  }
};

}  // namespace quillmar::bench
