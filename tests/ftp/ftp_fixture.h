/*
 * Sets up what a command body needs to run inside a test, and takes it down again. The secrets
 * store and the log sink are global to the process, so the constructor resets and installs them
 * and the destructor undoes both. Tests run commands through call(), or through ok() and
 * refused(), which also check the outcome, and then look at the database, the credentials and the
 * log lines.
 */
#pragma once
// A migrated database, a secrets store over an in-memory credential store, captured log lines
// and a way to call a command body as the dispatcher would.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command.h"
#include "core/log.h"
#include "platform/credential_store.h"
#include "secrets/secrets.h"
#include "support/test_db.h"

namespace quillmar::testing {

class FtpFixture : public ::testing::Test {
 protected:
  FtpFixture() : app_(db_.app()) {
    // Drops whatever state an earlier test left before this test's folder and credential store are
    // put in.
    secrets::reset_for_testing();
    auto ready = secrets::init(db_.dir().path(), credentials_);
    EXPECT_TRUE(ready) << ready.error().chain();
    log::init("info", "never");
    // The sink holds a pointer to this fixture, so the destructor must remove it before the mutex
    // and the lines are gone.
    log::set_sink([this](log::Level l, std::string_view target, std::string_view message) {
      std::lock_guard lock(log_mutex_);
      log_lines_.push_back(std::string(log::level_name(l)) + " " + std::string(target) + " " +
                           std::string(message));
    });
  }
  ~FtpFixture() override {
    log::set_sink(nullptr);
    secrets::reset_for_testing();
  }

  Result<Json> call(commands::CommandBody body, const std::string& name, Json args) {
    commands::CommandContext ctx(name, std::move(args), app_);
    return body(ctx);
  }
  // The call must succeed; its answer.
  Json ok(commands::CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().chain();
    // A failed EXPECT does not stop the test, so a null Json stands in for the missing answer.
    return r ? *r : Json();
  }
  // The call must fail; its error text.
  std::string refused(commands::CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    // Only the outermost message, without the causes beneath it.
    return r ? std::string() : r.error().outermost();
  }

  void exec(const std::string& sql) {
    auto r = db_.pool().writer()->exec(sql);
    // ASSERT returns from exec() alone; the calling test goes on with the failure recorded.
    ASSERT_TRUE(r) << r.error().chain();
  }
  int64_t count(const std::string& sql) {
    auto r = db_.pool().writer()->query_one(sql, [](db::Statement& s) { return s.int64(0); });
    EXPECT_TRUE(r) << r.error().chain();
    // -1 cannot be a row count, so a failed query does not pass for an empty table.
    return r ? *r : -1;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex_);
    return log_lines_;
  }

  db::DbPool& pool() { return db_.pool(); }
  const std::filesystem::path& dir() const { return db_.dir().path(); }
  AppHandle& app() { return app_; }
  platform::MemoryCredentialStore& credentials() { return *credentials_; }

 private:
  // Declared before app_, which the constructor takes from it.
  TestDb db_;
  AppHandle app_;
  // Shared with the secrets store, so a test can look at the same credentials the commands use.
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::mutex log_mutex_;
  std::vector<std::string> log_lines_;
};

}  // namespace quillmar::testing
