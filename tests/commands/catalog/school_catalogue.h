#pragma once
// A small catalogue of a school photographer's picture days, as the search bench's
// (bench::fill_school): persistent students with skewed surnames, class photos of many names,
// renamed portraits beside camera names, a NAS of the recent years' copies, offline archives, and
// ids in import order rather than capture order.

#include <vector>

#include "catalog_seed.h"
#include "commands/catalog/list.h"
#include "db/text_search_index.h"
#include "support/catalog_fixture.h"

namespace quillmar::testing {

class SchoolCatalogue : public CatalogFixture {
 protected:
  // Fills the catalogue (a few seconds for 20,000 photos) and answers what it holds.
  const bench::SchoolLayout& fill_school(int64_t assets = 20000) {
    auto w = pool().writer();
    // Without the text search index's triggers the rows go in at twice the speed; the index is
    // then built in one batch, as a catalogue that has none gets it at open.
    auto dropped = db::drop_text_search_index(*w);
    EXPECT_TRUE(dropped) << dropped.error().chain();
    auto made = bench::fill_school(*w, assets);
    EXPECT_TRUE(made) << made.error().chain();
    auto complete = db::create_text_search_index(*w);
    while (complete && !*complete) complete = db::build_text_search_batch(*w, assets * 4);
    EXPECT_TRUE(complete && *complete);
    if (made) layout_ = std::move(*made);
    return layout_;
  }
  const bench::SchoolLayout& layout() const { return layout_; }
  const bench::SchoolTexts& texts() const { return layout_.texts; }

  // The search bench's filters on this catalogue, those it times and those whose answers it
  // checks, each a page at its offset.
  struct NamedFilter {
    std::string what;
    commands::CatalogFilter filter;
  };
  std::vector<NamedFilter> filters() const {
    std::vector<NamedFilter> out;
    auto all = bench::school_filters(layout_.texts, layout_.assets);
    for (auto& f : bench::school_more_filters(layout_.texts, layout_.assets)) all.push_back(f);
    for (const auto& f : all) out.push_back({f.what, f.catalog_filter()});
    return out;
  }

 private:
  bench::SchoolLayout layout_;
};

}  // namespace quillmar::testing
