#pragma once
// Search over the photo index: one SELECT built from the filled-in fields of the query, every
// value bound as a numbered parameter, newest time key first.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "core/json_decode.h"
#include "db/pool.h"

namespace quillmar::commands {

struct IndexQuery {
  std::optional<std::string> anywhere, persons, keywords, title, headline, description, folder;
  std::optional<int64_t> date_from, date_to;
  std::optional<uint32_t> limit;
};

inline constexpr int64_t kDefaultSearchLimit = 2000;
inline constexpr int64_t kMaxSearchLimit = 10000;

// The statement and its parameters, ?1 first. Text fields are matched as "%text%" against the
// lower-cased columns with their LIKE wildcards kept; the folder is an exact path prefix.
struct IndexSearchSql {
  std::string sql;
  std::vector<std::variant<std::string, int64_t>> params;
};
IndexSearchSql build_index_search(const IndexQuery& query);

Result<Json> search_photo_index(db::DbPool& pool, const IndexQuery& query);

Result<Json> cmd_search_index(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::IndexQuery> {
  static Result<commands::IndexQuery> decode(const Json& v);
};
}  // namespace quillmar
