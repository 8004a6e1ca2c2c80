#pragma once
// A small catalogue grown shoot by shoot, as the search bench's (bench::fill_shoots): texts whose
// matches come in runs of one shoot each, a club spread over the years, a common name prefix
// with a rare wildcard match, two-character texts, and a backup drive holding only the two
// oldest years.

#include "catalog_seed.h"
#include "db/text_search_index.h"
#include "support/catalog_fixture.h"

namespace quillmar::testing {

class ShootCatalogue : public CatalogFixture {
 protected:
  // Fills the catalogue (a second or two for 20,000 assets) and answers what it holds.
  const bench::ShootLayout& fill_shoots(int64_t assets = 20000) {
    auto w = pool().writer();
    // Without the text search index's triggers the rows go in at twice the speed; the index is
    // then built in one batch, as a catalogue that has none gets it at open.
    auto dropped = db::drop_text_search_index(*w);
    EXPECT_TRUE(dropped) << dropped.error().chain();
    auto made = bench::fill_shoots(*w, assets);
    EXPECT_TRUE(made) << made.error().chain();
    auto complete = db::create_text_search_index(*w);
    while (complete && !*complete) complete = db::build_text_search_batch(*w, assets * 4);
    EXPECT_TRUE(complete && *complete);
    if (made) {
      layout_ = std::move(*made);
      texts_ = bench::shoot_texts(layout_);
    }
    return layout_;
  }
  const bench::ShootLayout& layout() const { return layout_; }
  const bench::ShootTexts& texts() const { return texts_; }

 private:
  bench::ShootLayout layout_;
  bench::ShootTexts texts_;
};

}  // namespace quillmar::testing
