/*
 * Tests the index search at two levels: first the SQL text and bound values built from a query,
 * then the rows the command returns from a real database. The builder test compares complete
 * strings, so a change in clause order or placeholder numbering has to be made here as well. The
 * command tests plant rows whose times and names are chosen to tell near misses apart, and finish
 * with queries that fail to decode and a row that cannot be read.
 */
#include "commands/metadata/index_search.h"

#include <gtest/gtest.h>

#include "store/photo_index.h"
#include "support/catalog_fixture.h"

namespace quillmar::indexer {

using namespace quillmar::commands;
namespace {

using Param = std::variant<std::string, int64_t>;
// WHERE 1=1 lets each filter be appended as " AND ..." with no special case for the first one.
constexpr std::string_view kSelect =
    "SELECT file_path, mtime, file_size, capture_at, persons, keywords, title, headline, "
    "description FROM photo_index WHERE 1=1";
// All five columns share the placeholder ?1, so the search text is bound once and the next filter
// takes ?2.
constexpr std::string_view kAnywhere =
    " AND (persons_lc LIKE ?1 OR keywords_lc LIKE ?1 OR title_lc LIKE ?1 OR headline_lc LIKE ?1 "
    "OR description_lc LIKE ?1)";

// Dereferences the result unchecked, so the text must decode; queries meant to be refused go
// through the command instead.
IndexQuery query_of(const char* json) {
  return *decode_json<IndexQuery>(Json::parse(json));
}

TEST(BuildIndexSearch, ClausesParametersAndNumbering) {
  // clauses holds what follows kSelect. Parameters are numbered in the builder's own order,
  // whatever the order of the JSON keys. A missing or null limit gives 2000, 0 stays 0 and 50000
  // is cut to 10000. Text is trimmed, lower-cased and wrapped, so "SMITH" becomes "%smith%"; % and
  // _ are not escaped, so "50%" becomes "%50%%". The folder ends in exactly one slash:
  // "/photos/2024//" becomes "/photos/2024/".
  struct Case {
    const char* query;
    std::string clauses;
    std::vector<Param> params;
  } cases[] = {
      {"{}", " ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?1", {int64_t{2000}}},
      {R"({"anywhere": " Smith\u00a0", "limit": null})",
       std::string(kAnywhere) + " ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?2",
       {"%smith%", int64_t{2000}}},
      // A blank `anywhere` adds nothing: the next field becomes ?1.
      {R"({"anywhere": "  ", "persons": "SMITH", "limit": 0})",
       " AND persons_lc LIKE ?1 ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?2",
       {"%smith%", int64_t{0}}},
      {R"({"limit": 50000, "date_to": 6, "folder": "/photos/2024//", "description": "D",
           "title": "50%", "keywords": "a_c", "anywhere": "\u00c9t\u00e9", "headline": "H",
           "date_from": -86400, "persons": "P"})",
       std::string(kAnywhere) +
           " AND persons_lc LIKE ?2 AND keywords_lc LIKE ?3 AND title_lc LIKE ?4 AND "
           "headline_lc LIKE ?5 AND description_lc LIKE ?6 AND substr(file_path, 1, length(?7)) = "
           "?7 AND COALESCE(capture_at, mtime) >= ?8 AND COALESCE(capture_at, mtime) <= ?9 ORDER "
           "BY COALESCE(capture_at, mtime) DESC LIMIT ?10",
       {"%\xc3\xa9t\xc3\xa9%", "%p%", "%a_c%", "%50%%", "%h%", "%d%", "/photos/2024/",
        int64_t{-86400}, int64_t{6}, int64_t{10000}}},
      // The folder keeps everything but its trailing "/"; a blank folder adds nothing.
      {R"({"folder": "/p "})",
       " AND substr(file_path, 1, length(?1)) = ?1 ORDER BY COALESCE(capture_at, mtime) DESC "
       "LIMIT ?2",
       {"/p /", int64_t{2000}}},
      {R"({"folder": " \t", "unknown": 1})",
       " ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?1",
       {int64_t{2000}}},
  };
  for (const auto& c : cases) {
    auto built = commands::build_index_search(query_of(c.query));
    EXPECT_EQ(built.sql, std::string(kSelect) + c.clauses) << c.query;
    // Comparing variants checks the type as well as the value, so a limit bound as text would
    // fail.
    EXPECT_EQ(built.params, c.params) << c.query;
  }
}

class SearchIndexTest : public testing::CatalogFixture {
 protected:
  // Passes no lower-cased text, although the search reads the _lc columns; the upsert has to fill
  // them.
  void add(const std::string& path, int64_t mtime, std::optional<int64_t> capture_at,
           std::optional<std::string> persons = std::nullopt,
           std::optional<std::string> keywords = std::nullopt) {
    store::IndexedPhoto p{path,       store::index_file_name(path), mtime, 1,
                          capture_at, {persons, keywords}};
    auto conn = pool().writer();
    ASSERT_TRUE(store::upsert_photo_index_row(*conn, p));
  }
  // Keeps the order of the answer. A failed call also yields an empty list, so the expectation
  // above it is what tells an error from a search without hits.
  std::vector<std::string> search(Json query) {
    auto r = call(commands::cmd_search_index, "search_index", {{"query", std::move(query)}});
    EXPECT_TRUE(r) << r.error().outermost();
    std::vector<std::string> out;
    if (r)
      for (auto& row : *r) out.push_back(row["file_path"]);
    return out;
  }
};

TEST_F(SearchIndexTest, FiltersMatchAsWrittenAndNewestComeFirst) {
  // The sort time is capture_at, or mtime without one. This row therefore counts as 500 despite
  // its mtime of 100, and the five rows sort as 900, 500, 400, 300, 200.
  add("/Photos_2024/a.jpg", 100, 500, "Anna Smith, Bo Lind", "abc");
  // "ÉTÉ" in UTF-8: the search for "été" finds it only if lower-casing goes beyond ASCII.
  add("/PhotosX2024/b.jpg", 900, std::nullopt, "\xc3\x89T\xc3\x89 Lee");
  add("/Photos_2024", 300, std::nullopt, "Smith");
  add("/photos_2024/c.jpg", 400, std::nullopt, "smith");
  // "a1c" is matched by the query "a_c" because the underscore acts as a LIKE wildcard.
  add("/Photos_2024/day2/d.jpg", 200, std::nullopt, std::nullopt, "a1c");
  // Filters combine with AND: " smith " alone fits three rows, and "ANNA" narrows them to one.
  // Both date bounds are inclusive, so 300 to 500 returns the rows at 500, 400 and 300, while 600
  // to 500 returns none.
  struct Case {
    Json query;
    std::vector<std::string> want;
  } cases[] = {
      {Json::object(),
       {"/PhotosX2024/b.jpg", "/Photos_2024/a.jpg", "/photos_2024/c.jpg", "/Photos_2024",
        "/Photos_2024/day2/d.jpg"}},
      // Exact, case-sensitive prefixes: neither the look-alike folder nor the folder itself.
      {{{"folder", "/Photos_2024/"}}, {"/Photos_2024/a.jpg", "/Photos_2024/day2/d.jpg"}},
      {{{"anywhere", " smith "}, {"persons", "ANNA"}}, {"/Photos_2024/a.jpg"}},
      {{{"persons", "\xc3\xa9t\xc3\xa9"}}, {"/PhotosX2024/b.jpg"}},
      {{{"keywords", "a_c"}}, {"/Photos_2024/a.jpg", "/Photos_2024/day2/d.jpg"}},
      {{{"date_from", 300}, {"date_to", 500}},
       {"/Photos_2024/a.jpg", "/photos_2024/c.jpg", "/Photos_2024"}},
      {{{"date_from", 500}, {"date_to", 500}}, {"/Photos_2024/a.jpg"}},
      {{{"date_from", 600}, {"date_to", 500}}, {}},
      {{{"limit", 1}}, {"/PhotosX2024/b.jpg"}},
      {{{"limit", 0}}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(search(c.query), c.want) << c.query.dump();
  auto rows = call(commands::cmd_search_index, "search_index", {{"query", {{"persons", "lind"}}}});
  ASSERT_TRUE(rows);
  // The dump pins the key order and the nulls. file_name is not among the selected columns, so it
  // must come from the path.
  EXPECT_EQ((*rows)[0].dump(),
            R"({"file_path":"/Photos_2024/a.jpg","file_name":"a.jpg","mtime":100,"file_size":1,)"
            R"("capture_at":500,"persons":"Anna Smith, Bo Lind","keywords":"abc","title":null,)"
            R"("headline":null,"description":null})");
}

TEST_F(SearchIndexTest, RefusesBadFieldsAndBadRows) {
  // The messages name the argument `query`, not the field inside it that was wrong.
  struct Case {
    Json query;
    std::string error;
  } cases[] = {
      {{{"limit", -1}},
       "invalid args `query` for command `search_index`: invalid value: integer `-1`, expected "
       "u32"},
      {{{"limit", 2.5}},
       "invalid args `query` for command `search_index`: invalid type: floating point `2.5`, "
       "expected u32"},
      {{{"title", 3}},
       "invalid args `query` for command `search_index`: invalid type: integer `3`, expected a "
       "string"},
  };
  for (auto& c : cases) {
    auto r = call(commands::cmd_search_index, "search_index", {{"query", c.query}});
    ASSERT_FALSE(r) << c.query.dump();
    EXPECT_EQ(r.error().outermost(), c.error);
  }
  // SQLite keeps text that is no number even in an integer column, so this row can be stored and
  // fails only when read. Index 3 is capture_at, counted from 0, and the one bad row fails the
  // whole search.
  exec(
      "INSERT INTO photo_index (file_path, mtime, file_size, capture_at) VALUES ('/x.jpg', 1, 1, "
      "'soon')");
  auto r = call(commands::cmd_search_index, "search_index", {{"query", Json::object()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost().rfind("Invalid column type Text at index: 3", 0), 0u)
      << r.error().outermost();
}

}  // namespace
}  // namespace quillmar::indexer
