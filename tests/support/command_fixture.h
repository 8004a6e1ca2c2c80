#pragma once
// A migrated database with shorthands for calling command bodies and reading rows back.

#include <gtest/gtest.h>

#include <string>

#include "support/catalog_fixture.h"

namespace quillmar::testing {

class CommandFixture : public CatalogFixture {
 protected:
  // The body's answer; a failure fails the test.
  Json ok(commands::CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  // The body's error text; an answer fails the test.
  std::string err(commands::CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().chain();
  }
  // The one text value of `sql` (NULL reads as ""), or its error.
  std::string text(const std::string& sql) {
    auto w = pool().writer();
    auto r = w->query_one(sql, [](db::Statement& s) { return s.text(0); });
    return r ? *r : r.error().chain();
  }
};

}  // namespace quillmar::testing
