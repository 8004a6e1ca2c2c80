#pragma once
// The statements of a catalogue page: the plain one, which gives the meaning, and the pieces the
// routes build theirs from (the filters as conditions, the page order, the row's columns).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/catalog/list.h"
#include "db/sqlite.h"

namespace quillmar::commands::list_sql {

// The row's columns, computed only for the rows of the page.
inline constexpr std::string_view kRowColumns =
    "SELECT a.id, a.capture_at, a.rating, a.width, a.height, a.people, a.keywords, (SELECT "
    "filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role WHEN "
    "'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, (SELECT file_path "
    "FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'thumb') AS thumb_path, (SELECT "
    "file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "preview_path";

inline constexpr std::string_view kPageOrder = "a.capture_at IS NULL, a.capture_at DESC, a.id DESC";
// The same order, for statements that read only an asset's id and capture time: SQLite sorts
// NULL below every value, so undated assets come last here too, and the narrow index on
// capture_at serves it by a backward scan (a quarter to a fifteenth of the pages of the
// page-order index, whose rows carry people and keywords for the text's test).
inline constexpr std::string_view kKeyOrder = "a.capture_at DESC, a.id DESC";

// One bound value of the page query: an integer or a text.
struct Param {
  std::optional<int64_t> integer;
  std::string text;
};

struct PageQuery {
  std::string sql;
  std::vector<Param> params;
  // Adds a parameter and answers its number.
  size_t next(Param p) {
    params.push_back(std::move(p));
    return params.size();
  }
};

// The text filter's LIKE pattern, or none when no text (or only white space) is given.
// Documented search behaviour: "%" and "_" typed by the user act as wildcards.
std::optional<std::string> text_pattern(const CatalogFilter& f);

// The first text after every text that starts with `prefix`, for a range scan on a BINARY
// index: `prefix` ends in "/", so this is `prefix` with its last byte raised by one.
std::string prefix_end(std::string prefix);

// One asset's test of the text filter, as the plain statement words it, the cheap columns first.
inline constexpr std::string_view kTextTest =
    "(a.people LIKE ?1 COLLATE NOCASE OR a.keywords LIKE ?1 COLLATE NOCASE OR EXISTS (SELECT 1 "
    "FROM cat_file_instances fi WHERE fi.asset_id = a.id AND fi.filename LIKE ?1 COLLATE NOCASE))";

// Which filter finds the page's assets: a walk in page order checks every filter on each asset;
// a set route reads the assets that one filter keeps through an index and checks them all.
enum class Driver { Walk, Text, Tables, Volume, Folder };

// The filters as per-asset tests on `a`, joined by AND, as the plain statement words them.
std::string filter_conditions(const CatalogFilter& f, PageQuery& q);

// The page of an unfiltered (or any) filter walked in SQL: the page's asset ids are chosen
// first, in the page order's index (the narrow capture index without a text), and the row's
// columns are computed for those ids only.
PageQuery build_page_query(const CatalogFilter& f);

// The walk's statement, which is not the page: the assets in page order that pass every filter,
// with their capture times, and the stops its pace asks for (db/row_pace.h), bound by the
// caller to the parameter after the filters' values. The caller steps it as far as it needs.
PageQuery build_walk_query(const CatalogFilter& f);

// The plain statement: every filter as a per-asset EXISTS over the whole ordered table. Kept
// as the reference that the statement above must answer alike.
inline constexpr std::string_view kBaseQuery =
    "SELECT a.id, a.capture_at, a.rating, a.width, a.height, a.people, a.keywords, (SELECT "
    "filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role WHEN "
    "'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, (SELECT file_path "
    "FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'thumb') AS thumb_path, (SELECT "
    "file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "preview_path FROM cat_assets a WHERE 1=1";

PageQuery build_plain_page_query(const CatalogFilter& f);

// Binds the values to ?1, ?2, ... in order.
void bind_params(db::Statement& st, const std::vector<Param>& params);
// The statement with its values bound, kept on the connection: a page's statements are the same
// few texts page after page, and preparing them anew cost a sixth of a short page.
Result<db::StatementRef> cached_bound(db::Connection& conn, const PageQuery& q);

// Asset ids as a JSON array, for json_each(?N).
std::string json_ids(std::span<const int64_t> ids);

// The rows of the given assets, in page order.
PageQuery rows_of_ids(const std::vector<int64_t>& ids);

}  // namespace quillmar::commands::list_sql
