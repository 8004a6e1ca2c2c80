#pragma once
// A migrated database with rosters and templates inserted by SQL, and a way to call the
// roster commands' bodies with page arguments (an answer written as text is read back).

#include <gtest/gtest.h>

#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "support/test_db.h"

namespace quillmar::testing {

class RosterFixture : public ::testing::Test {
 public:
  RosterFixture() : app_(db_.app()) {}

  Result<Json> call(commands::EntryBody body, const std::string& name, Json args) {
    commands::CommandContext ctx(name, std::move(args), app_);
    return body(ctx);
  }
  // The body's answer; a failure fails the test and answers null.
  Json ok(commands::EntryBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().outermost());
    return r ? *r : Json();
  }
  // The body's error text; a success fails the test.
  std::string error(commands::EntryBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_FALSE(r) << name << " succeeded: " << (r ? r->dump() : "");
    return r ? "" : r.error().outermost();
  }

  void exec(const std::string& sql) {
    auto st = db_.pool().writer()->exec(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().outermost();
  }
  // The first column of every row, as text (NULL as "NULL"), joined by ",".
  std::string column(const std::string& sql) {
    auto rows = db_.pool().writer()->query_all(
        sql, [](db::Statement& st) { return st.is_null(0) ? std::string("NULL") : st.text(0); });
    EXPECT_TRUE(rows) << sql;
    std::string out;
    if (rows)
      for (size_t i = 0; i < rows->size(); ++i) out += (i ? "," : "") + (*rows)[i];
    return out;
  }
  int64_t count(const std::string& sql) { return std::stoll(column(sql)); }

  int64_t add_roster(const std::string& name, const std::string& kind = "blank") {
    exec("INSERT INTO rosters (name, source_kind) VALUES ('" + name + "', '" + kind + "')");
    return db_.pool().writer()->last_insert_rowid();
  }
  int64_t add_template(const std::string& name) {
    exec("INSERT INTO roster_templates (name) VALUES ('" + name + "')");
    return db_.pool().writer()->last_insert_rowid();
  }
  int64_t add_code_set(const std::string& name) {
    exec("INSERT INTO roster_code_sets (name) VALUES ('" + name + "')");
    return db_.pool().writer()->last_insert_rowid();
  }

  TestDb db_;
  AppHandle app_;
};

}  // namespace quillmar::testing
