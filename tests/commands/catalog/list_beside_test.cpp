// The command's page on the pool, with the walk beside the race on a second reader: the same
// page as the plain statement's, whichever side answers, and the readers handed back as they
// were taken.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/catalog/list.h"
#include "commands/catalog/shaped_catalogue.h"
#include "platform/usable_cores.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

class ListBesideTest : public testing::ShapedCatalogue {
 protected:
  // Each reader free (a walk that lost gives its reader back once its stop takes, soon after
  // the page), out of a transaction and running statements (no stop left on it).
  void expect_readers_clean() {
    std::vector<db::ConnectionGuard> held;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      while (auto r = pool().free_reader()) held.push_back(std::move(*r));
      if (held.size() == db::kReaderCount || std::chrono::steady_clock::now() > give_up) break;
      held.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(held.size(), db::kReaderCount) << "a reader is still held";
    for (auto& r : held) {
      EXPECT_TRUE(r->autocommit()) << "reader " << r.index();
      auto n = r->query_one(
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50000) "
          "SELECT count(*) FROM c",
          [](db::Statement& s) { return s.int64(0); });
      EXPECT_TRUE(n) << "reader " << r.index() << ": " << n.error().chain();
    }
  }
};

// Pages the walk wins (a spread text, no filter but a drive), pages a set wins (a stretch, the
// far end, a word no photo holds, the old drive) and pages both answer alike, at offsets and
// past the end.
TEST_F(ListBesideTest, EveryPageAnswersAsThePlainStatementAndLeavesTheReadersClean) {
  constexpr int kAssets = 3000;
  fill_shapes(kAssets);
  const std::vector<std::optional<std::string>> texts = {
      std::nullopt, "team, player 7", "relay", "IMG_00", "zebra", "pl", "zq"};
  const std::vector<Place> places = {
      {}, {kBigVolume, {}, {}}, {kOldVolume, {}, {}}, {{}, kBigVolume, "2019"}};
  const std::vector<std::pair<int64_t, int64_t>> pages = {{200, 0}, {50, 100}, {100, kAssets}};
  for (const auto& text : texts)
    for (const auto& place : places)
      for (auto [limit, offset] : pages) {
        const CatalogFilter f = filter_of(text, place, limit, offset);
        std::string plain;
        {
          auto r = pool().reader();
          auto rows = catalog_list_rows(*r, f, QueryForm::Plain);
          ASSERT_TRUE(rows) << rows.error().chain();
          plain = rows->dump();
        }
        ListTrace trace;
        auto ours = catalog_list_text(pool(), f, &trace);
        ASSERT_TRUE(ours) << ours.error().chain();
        EXPECT_EQ(ours->text, plain)
            << "text " << text.value_or("-") << " volume " << place.volume.value_or(0) << " folder "
            << place.folder.value_or("-") << " offset " << offset << " route " << trace.route;
      }
  expect_readers_clean();
}

// With no second reader free (three held elsewhere) the page is the race's on one reader; with
// pages read from several threads at once, each takes what is free and every answer holds.
TEST_F(ListBesideTest, PagesAnswerWithoutAFreeReaderAndFromThreadsAtOnce) {
  fill_shapes(3000);
  CatalogFilter f;
  f.text = "team, player 7";
  f.limit = 40;
  std::string plain;
  {
    auto r = pool().reader();
    plain = catalog_list_rows(*r, f, QueryForm::Plain)->dump();
  }
  {
    auto a = pool().reader(), b = pool().reader(), c = pool().reader();
    auto ours = catalog_list_text(pool(), f);
    ASSERT_TRUE(ours) << ours.error().chain();
    EXPECT_EQ(ours->text, plain);
  }
  std::vector<std::string> answers(6);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
      threads.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) {
          auto ours = catalog_list_text(pool(), f);
          answers[i] = ours ? ours->text : ours.error().chain();
          if (answers[i] != plain) return;
        }
      });
  }
  for (const auto& a : answers) EXPECT_EQ(a, plain);
  expect_readers_clean();
}

}  // namespace
}  // namespace quillmar::catalog
