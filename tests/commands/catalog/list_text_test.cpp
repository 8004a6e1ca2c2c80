// The page's text, written straight from the rows, is byte for byte the dump of the page as a
// value, on every route, for rows whose texts need escaping, whose numbers are at the ends of
// 64 bits and whose fields are missing; and the dispatcher answers that text.

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "commands/catalog/list.h"
#include "commands/dispatch.h"
#include "commands/heap_return.h"
#include "core/json_write.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

// Seeds 43 assets: one with texts full of escapes, one bare, one with control characters in its
// path, and 40 ordinary ones. The tests count on that total, so a row added here changes the page
// size checked below.
class ListTextTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    online = add_volume("Karte \"A\" \xc3\xa9\\", dir().string());
    offline = add_volume("tab\there\x01", std::nullopt);
    add_volume("unused \xf0\x9f\x93\xb7", std::nullopt);

    // The first list is a raw literal, so its backslashes reach the column as JSON escapes. The
    // second is an ordinary literal, so a real newline and the bytes 0x1f and 0x7f stand between
    // its quotes.
    const int64_t quoted = add_asset(testing::hash_of("q"), kMax, R"(["Zoë \"Z\"","a\\b"])",
                                     "[\"line\nbreak\",\"\x1f\x7f\"]");
    // The same path on both volumes gives one asset two instances. The path carries U+2028, a
    // quote, "sep" and the folder "2024", which the filters below look for.
    add_instance(quoted, online, "2024/\xe2\x80\xa8sep \"q\".JPG", 10, "jpeg");
    add_instance(quoted, offline, "2024/\xe2\x80\xa8sep \"q\".JPG");
    add_derivative(quoted, "thumb", "/d/\xe6\x97\xa5\xe6\x9c\xac-t.jpg");
    exec("UPDATE cat_assets SET width = " + std::to_string(kMax) + ", height = " +
         std::to_string(kMin) + ", rating = -1 WHERE id = " + std::to_string(quoted));

    const int64_t bare = add_asset(testing::hash_of("b"));  // no time, no file, no derivative
    exec("UPDATE cat_assets SET rating = " + std::to_string(kMin) +
         " WHERE id = " + std::to_string(bare));

    // The other end of the time range, with the first list missing and the second present but
    // empty, so null and [] both occur.
    const int64_t plain = add_asset(testing::hash_of("p"), kMin, std::nullopt, "[]");
    add_instance(plain, offline, "x/\b\f\r.cr2");
    add_instance(plain, offline, "y/\b\f\r.cr2");  // one label, once
    add_derivative(plain, "preview", "/d/p\\p.jpg");
    // A zero width beside a real height: zero has to be written as a number and not taken for a
    // missing value.
    exec("UPDATE cat_assets SET width = 0, height = 6000 WHERE id = " + std::to_string(plain));

    // Odd numbers go to the online volume and even ones to the offline one. Every third row, 14 of
    // the 40, has no list of names.
    for (int i = 0; i < 40; ++i) {
      const int64_t a = add_asset(
          testing::hash_of("n" + std::to_string(i)), 1000 + i,
          i % 3 ? std::optional<std::string>("[\"P " + std::to_string(i) + "\"]") : std::nullopt);
      add_instance(a, i % 2 ? online : offline, "shoot/IMG_" + std::to_string(i) + ".JPG");
    }
  }

  int64_t online = 0, offline = 0;
};

// Nine filters, two query forms and six routes make 108 comparisons, each between the value's dump
// and the text written directly.
TEST_F(ListTextTest, TextIsTheValuesDumpOnEveryRoute) {
  // A short form of CatalogFilter. The folder stands without a volume because the loop pairs it
  // with the online one.
  struct Filter {
    std::optional<std::string> text;
    std::optional<int64_t> volume;
    std::optional<std::string> folder;
    int64_t limit = 100;
    int64_t offset = 0;
  };
  const Filter filters[] = {
      {std::nullopt, std::nullopt, std::nullopt, 100, 0},
      {std::nullopt, std::nullopt, std::nullopt, 5, 2},
      {std::nullopt, std::nullopt, std::nullopt, 10, 100},  // past the end: []
      {"sep", std::nullopt, std::nullopt, 100, 0},
      {"\xc3\xa9", std::nullopt, std::nullopt, 100, 0},
      {"img", std::nullopt, std::nullopt, 7, 3},
      {std::nullopt, offline, std::nullopt, 100, 0},
      {std::nullopt, std::nullopt, "2024", 100, 0},
      {"q", offline, "2024", 100, 0},
  };
  const TextRoute routes[] = {TextRoute::Chosen,    TextRoute::Candidates, TextRoute::PageWalk,
                              TextRoute::FirstWalk, TextRoute::Places,     TextRoute::Tables};
  auto r = pool().reader();
  for (const auto& c : filters)
    for (QueryForm form : {QueryForm::Plain, QueryForm::Indexed})
      for (TextRoute route : routes) {
        CatalogFilter f;
        f.text = c.text;
        f.volume_id = c.volume;
        // A folder is looked up on its own volume, apart from volume_id. The last filter therefore
        // asks for the offline volume and for a folder on the online one, and the first seeded
        // asset has an instance on each.
        if (c.folder) {
          f.folder_volume_id = online;
          f.folder = c.folder;
        }
        f.limit = c.limit;
        f.offset = c.offset;
        const std::string what =
            fmt::format("text {} volume {} folder {} route {}", c.text.value_or("-"),
                        c.volume.value_or(0), c.folder.value_or("-"), int(route));
        // The value is the reference: it is read first, with the same filter, form and route, and
        // its dump is what the text must equal.
        auto value = catalog_list_rows(*r, f, form, route);
        auto text = catalog_list_text(*r, f, form, route);
        ASSERT_TRUE(value) << what << ": " << value.error().chain();
        ASSERT_TRUE(text) << what << ": " << text.error().chain();
        auto dumped = to_json_text(*value);
        ASSERT_TRUE(dumped) << what;
        EXPECT_EQ(text->text, *dumped) << what;
      }
  // The rows above are all in the first page, so the comparison met every kind of field.
  CatalogFilter all;
  // 43 is the 3 special assets plus the 40 numbered ones. A limit of 100 is above that, so nothing
  // was cut from the unfiltered page.
  all.limit = 100;
  auto page = catalog_list_rows(*r, all);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 43u);
}

TEST_F(ListTextTest, InvalidUtf8IsWrittenAsTheDispatcherWritesTheValue) {
  // Three kinds of broken UTF-8: a byte that can never occur (0xff), a lead byte with nothing
  // after it (0xc3) and an overlong form (0xc0 0xaf).
  const int64_t bad = add_asset(testing::hash_of("bad"), 5, "[\"ok\"]", "[\"a\xff\"]");
  add_instance(bad, add_volume("bad \xc3", std::nullopt), "z/\xc0\xafname.jpg");
  auto r = pool().reader();
  CatalogFilter f;
  f.limit = 100;
  auto value = catalog_list_rows(*r, f);
  ASSERT_TRUE(value) << value.error().chain();
  // The strict dump has to refuse this page. If it passed, the broken bytes would not have reached
  // the value and the checks below would show nothing.
  ASSERT_FALSE(to_json_text(*value));
  auto answered = to_answer_text(*value);
  ASSERT_TRUE(answered) << answered.error().chain();
  // These three bytes are U+FFFD, the replacement character put in place of what cannot be
  // decoded.
  EXPECT_NE(answered->find("\xef\xbf\xbd"), std::string::npos);
  auto text = catalog_list_text(*r, f);
  ASSERT_TRUE(text) << text.error().chain();
  EXPECT_EQ(text->text, *answered);
}

TEST_F(ListTextTest, DispatcherAnswersTheText) {
  const CommandEntry* entry = find_command("catalog_list");
  ASSERT_NE(entry, nullptr);
  struct Case {
    Json filter;
    bool ok;
  };
  // The last filter has no limit, and the dispatcher must refuse it.
  const Case cases[] = {
      {Json{{"limit", 100}, {"offset", 0}}, true},
      {Json{{"text", "sep"}, {"limit", 2}, {"offset", 0}}, true},
      {Json{{"offset", 0}}, false},
  };
  for (const auto& c : cases) {
    // The reply captures this promise by reference. That holds because get() waits for the answer
    // before the pass ends.
    std::promise<std::pair<bool, std::string>> answered;
    CommandCall call{"catalog_list", Json{{"filter", c.filter}}, app(),
                     ReplyHandle([&](bool ok, std::string body) {
                       answered.set_value({ok, std::move(body)});
                     })};
    run_command_body(*entry, std::move(call));
    auto [ok, body] = answered.get_future().get();
    EXPECT_EQ(ok, c.ok) << c.filter.dump() << ": " << body;
    // A refused call carries an error as its body, so there is no page to compare.
    if (!ok) continue;
    // Decoded from the same JSON the call carried, so both sides work from one filter.
    auto f = decode_json<CatalogFilter>(c.filter);
    ASSERT_TRUE(f);
    auto r = pool().reader();
    auto value = catalog_list_rows(*r, *f);
    ASSERT_TRUE(value);
    auto dumped = to_json_text(*value);
    ASSERT_TRUE(dumped);
    EXPECT_EQ(body, *dumped);
  }
}

// Pages of megabytes from several callers at once, as the page's calls arrive: each answers its
// own text, and the heap's pages given back between them take nothing from a page still being
// written.
TEST_F(ListTextTest, LargePagesAtOnceAnswerTheirOwnText) {
  constexpr int64_t kRows = 20000;
  // The printf pads each number to 61 digits after "big", which makes distinct hashes of 64
  // characters.
  exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO cat_assets (content_hash, capture_at, people) "
      "SELECT printf('big%061d', i), 100000 + i, '[\"Player ' || (i % 30) || '\"]' FROM n",
      kRows));
  // One instance for each of the new assets, found again by the prefix of their hashes.
  exec(fmt::format(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "SELECT id, {}, 'big/' || id || '.JPG', id || '.JPG', 1, 'original' FROM cat_assets "
      "WHERE content_hash LIKE 'big%'",
      online));
  constexpr int kCalls = 6;
  // Shared with the calls, which may still answer after a failed check has ended the test.
  auto answers = std::make_shared<std::vector<std::promise<std::pair<bool, std::string>>>>(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // Offsets run from 0 to 35 in steps of 7, so each call has a page of its own and a swapped
    // body would show. With 20043 assets in all, even the last offset leaves 20008, enough to fill
    // the limit.
    CommandCall call{"catalog_list", Json{{"filter", {{"limit", kRows}, {"offset", i * 7}}}}, app(),
                     ReplyHandle([answers, i](bool ok, std::string body) {
                       (*answers)[size_t(i)].set_value({ok, std::move(body)});
                     })};
    ASSERT_TRUE(dispatch_command(std::move(call)));
  }
  // Every answer first: the calls take the readers, and one held here could keep a call waiting.
  std::vector<std::pair<bool, std::string>> bodies;
  for (int i = 0; i < kCalls; ++i) bodies.push_back((*answers)[size_t(i)].get_future().get());
  auto r = pool().reader();
  for (int i = 0; i < kCalls; ++i) {
    const auto& [ok, body] = bodies[size_t(i)];
    ASSERT_TRUE(ok) << body;
    // A smaller body would not reach the size this test is about.
    EXPECT_GE(body.size(), kLargeAnswerBytes);
    CatalogFilter f;
    f.limit = kRows;
    f.offset = i * 7;
    auto value = catalog_list_rows(*r, f);
    ASSERT_TRUE(value);
    auto dumped = to_json_text(*value);
    ASSERT_TRUE(dumped);
    // Compared as a bool so that a failure does not print megabytes of text.
    EXPECT_TRUE(body == *dumped) << "call " << i;
  }
}

}  // namespace
}  // namespace quillmar::catalog
