#pragma once
// catalog_list: one page of catalogue assets matching a filter, newest capture first.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/model.h"
#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::db {
class DbPool;
}

namespace quillmar::commands {

struct CatalogFilter {
  std::optional<std::string> text;
  std::optional<int64_t> volume_id;
  std::optional<int64_t> folder_volume_id;
  std::optional<std::string> folder;
  int64_t limit = 0;
  int64_t offset = 0;
};

// How the indexed form finds the page's assets. Each route but the walk reads the assets that
// one filter keeps through an index, puts them in page order and checks the other filters on
// each; a route whose filter is not given walks the page order instead.
enum class TextRoute {
  Tables,      // the assets whose texts match, read from the tables (texts the text search
               // index cannot serve)
  Candidates,  // the assets that the text search index names, each checked
  PageWalk,    // assets checked one by one in page order until the page is full
  FirstWalk,   // the page walk over the first assets in page order only; the tables when
               // those do not fill the page
  Places,      // the assets on the volume (else in the folder), each checked
  Chosen,      // the walk and every filter's set in turns, the first to know the page answers
};

// What a page read did, for seeing the routes' cost without timing them: the work of every
// route that ran, the losers' included.
struct ListTrace {
  std::string route;      // "walk", "text set", "tables", "volume set" or "folder set"
  int64_t visited = 0;    // assets the page walk visited
  int64_t read = 0;       // entries the set routes read from their indexes
  int64_t probed = 0;     // page order index entries a set route's walk probed
  int64_t looked_up = 0;  // page keys a set route read to sort its set
  int64_t checked = 0;    // set entries checked against every filter
  int64_t turns = 0;      // rounds of turns the routes ran
  int64_t work() const { return visited + read + probed + looked_up + checked; }
};

// The page of rows as the page sees them (a JSON array), read on a connection the caller
// holds, in the statement form `form` (catalog/model.h). `route` applies to the indexed form; a
// route the text or the index cannot take falls back to reading the tables.
Result<Json> catalog_list_rows(db::Connection& conn, const CatalogFilter& filter,
                               catalog::QueryForm form = catalog::QueryForm::Indexed,
                               TextRoute route = TextRoute::Chosen, ListTrace* trace = nullptr);
// The same page as its JSON text, byte for byte the value's compact dump, written without the
// value: what the command answers.
Result<RawJson> catalog_list_text(db::Connection& conn, const CatalogFilter& filter,
                                  catalog::QueryForm form = catalog::QueryForm::Indexed,
                                  TextRoute route = TextRoute::Chosen, ListTrace* trace = nullptr);

// The page as the command answers it (the indexed form, the routes raced), read on the pool's
// readers. When a second reader is free and the process may run on two cores or more, the walk
// in page order runs alone on that reader beside the race, which it otherwise takes turns with:
// the race cannot tell how far a walk's page lies before its matches come, and a page the walk
// wins just past its start, or that the walk and a set answer at about one cost, then costs
// about the cheaper of the two instead of up to half as much again. The first to answer stops
// the other. Each reads the page in a snapshot of its own, whole, so the answer is one state's.
// `trace` tells the winner's work.
Result<RawJson> catalog_list_text(db::DbPool& pool, const CatalogFilter& filter,
                                  ListTrace* trace = nullptr);

// The plain form's statement for `filter` and its values for ?1, ?2, ... in order (an integer
// or a text each), for running the same statement in another program.
struct PlainPageStatement {
  std::string sql;
  std::vector<std::variant<int64_t, std::string>> values;
};
PlainPageStatement plain_page_statement(const CatalogFilter& filter);

Result<RawJson> cmd_catalog_list(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::CatalogFilter> {
  static Result<commands::CatalogFilter> decode(const Json& v);
};
}  // namespace quillmar
