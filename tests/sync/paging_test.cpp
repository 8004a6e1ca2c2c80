// Paging the whole catalogue by the cursor, through our own client and through curl with the
// token from the pairing payload.

#include <gtest/gtest.h>

#include <set>

#include "platform/process.h"
#include "sync/pairing_qr.h"
#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::testing;

namespace {

// fill() makes the catalogue, walk() follows the cursor through it with whichever client is passed
// in, and expect_complete() judges the result. Server and curl tests thus share one definition of
// a complete walk.
class SyncPaging : public SyncFixture {
 protected:
  // `n` assets whose updated_at values repeat, so the id breaks many ties.
  void fill(int n) {
    // 7919 % 5 is 4, so ids 1 to 5 get the days 05, 04, 03, 02, 01 and the pattern repeats. Time
    // order therefore differs from id order, and about a fifth of the assets share each timestamp.
    // Needs n of at least 1.
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(n) +
         ") INSERT INTO cat_assets (content_hash, updated_at) SELECT printf('%064d', i), "
         "printf('2024-01-%02d 00:00:00', 1 + (i * 7919) % 5) FROM k");
  }

  struct Walk {
    std::vector<std::pair<std::string, int64_t>> seen;  // (updated_at, id) in arrival order
    std::vector<size_t> page_sizes;
  };

  template <class Fetch>
  Walk walk(Fetch fetch, const std::string& extra_query) {
    Walk w;
    std::string since;
    // The bound ends the walk if has_more never turns false.
    for (int guard = 0; guard < 10000; ++guard) {
      Json page = fetch("/manifest?" + extra_query + since);
      w.page_sizes.push_back(page["assets"].size());
      for (const auto& a : page["assets"])
        w.seen.emplace_back(a["updated_at"].get<std::string>(), a["id"].get<int64_t>());
      if (!page["has_more"].get<bool>()) {
        // A last page with assets still has to carry a cursor, from which a client can ask for
        // later changes.
        EXPECT_TRUE(page["assets"].empty() || !page["next_id"].is_null());
        break;
      }
      // Both halves are needed: with the timestamp alone, a page that ends inside a tie would lead
      // to skipped or repeated assets.
      since = "&since_ts=" + page["next_ts"].get<std::string>() +
              "&since_id=" + std::to_string(page["next_id"].get<int64_t>());
      // A raw space would split the request line, so "2024-01-05 00:00:00" is sent as
      // "2024-01-05+00:00:00".
      for (auto& c : since)
        if (c == ' ') c = '+';
    }
    return w;
  }

  static void expect_complete(const Walk& w, int n) {
    // The count comes first and ends the check on a mismatch, so ids is not empty below. With n
    // distinct ids, lowest 1 and highest n, each id from 1 to n was seen exactly once.
    ASSERT_EQ(w.seen.size(), static_cast<size_t>(n));
    std::set<int64_t> ids;
    for (const auto& s : w.seen) ids.insert(s.second);
    EXPECT_EQ(ids.size(), static_cast<size_t>(n)) << "repeats";
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), n) << "gaps";
    EXPECT_TRUE(std::is_sorted(w.seen.begin(), w.seen.end()));
  }
};

TEST_F(SyncPaging, WalksEveryAssetOnceInCursorOrder) {
  constexpr int kAssets = 1234;
  fill(kAssets);
  uint16_t port = start();
  std::string token = stored_token();
  auto fetch = [&](const std::string& target) {
    RawReply r = sync_get(port, target, token);
    EXPECT_EQ(r.status, 200) << r.body;
    return *parse_json(r.body);
  };

  Walk by_default = walk(fetch, "");
  expect_complete(by_default, kAssets);
  EXPECT_EQ(by_default.page_sizes, (std::vector<size_t>{500, 500, 234}));

  // 1234 is 12 * 97 + 70, so the pages end at other places among the ties than with 500.
  Walk small = walk(fetch, "limit=97");
  expect_complete(small, kAssets);

  // Exactly one full page left after the cursor: no further page is announced.
  Walk exact = walk(fetch, "limit=1234");
  // A wrong has_more would add a second, empty page and make this {1234, 0}.
  EXPECT_EQ(exact.page_sizes, (std::vector<size_t>{1234}));
  Walk capped = walk(fetch, "limit=5000");
  EXPECT_EQ(capped.page_sizes, (std::vector<size_t>{1234}));

  // A change moves the asset past the cursor: it comes again on the next page.
  const auto& last = by_default.seen.back();
  // Asset 17 was on day 04, before the cursor at day 05; the new date puts it behind the cursor.
  exec("UPDATE cat_assets SET updated_at = '2024-02-01 00:00:00' WHERE id = 17");
  Json again = fetch("/manifest?since_ts=" + std::string(last.first).replace(10, 1, "+") +
                     "&since_id=" + std::to_string(last.second));
  ASSERT_EQ(again["assets"].size(), 1u);
  EXPECT_EQ(again["assets"][0]["id"], 17);
}

TEST_F(SyncPaging, FiveHundredOneAssetsMakeAFullPageAndOneMore) {
  // One more than the default page of 500, the smallest catalogue that must announce another page.
  fill(501);
  uint16_t port = start();
  RawReply r = sync_get(port, "/manifest", stored_token());
  Json page = *parse_json(r.body);
  EXPECT_EQ(page["assets"].size(), 500u);
  EXPECT_TRUE(page["has_more"].get<bool>());
}

TEST_F(SyncPaging, CurlPairsWithThePayloadTokenAndPagesTheCatalogue) {
  constexpr int kAssets = 1100;
  fill(kAssets);
  // Built before the start, so the token already exists when the server looks for one.
  auto qr = sync::build_pairing_qr();
  ASSERT_TRUE(qr) << qr.error().chain();
  Json payload = *parse_json(qr->payload);
  std::string token = payload["token"].get<std::string>();
  uint16_t port = start();  // the server takes the token the QR code handed out

  auto curl = [&](const std::string& target) {
    auto out =
        platform::run_process("curl", {"-s", "--max-time", "20", "-H", "x-catalog-token: " + token,
                                       "http://127.0.0.1:" + std::to_string(port) + target});
    EXPECT_TRUE(out && out->success()) << target;
    auto parsed = parse_json(out ? out->stdout_text : "");
    EXPECT_TRUE(parsed) << (out ? out->stdout_text : "");
    return parsed ? *parsed : Json::object();
  };
  Walk w = walk(curl, "");
  expect_complete(w, kAssets);
  // /ids is not paged: all 1100 come in one answer, although /manifest would stop at 500.
  EXPECT_EQ(curl("/ids").size(), static_cast<size_t>(kAssets));
  EXPECT_EQ(curl("/ping")["asset_count"], kAssets);
}

}  // namespace
