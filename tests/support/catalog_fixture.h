#pragma once
// A migrated database with helpers that write catalogue rows directly, and a way to call a
// command body as the dispatcher would.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "db/pool.h"
#include "support/test_db.h"

namespace quillmar::testing {

class CatalogFixture : public ::testing::Test {
 protected:
  CatalogFixture();

  db::DbPool& pool() { return db_.pool(); }
  AppHandle& app() { return app_; }
  const std::filesystem::path& dir() const { return db_.dir().path(); }

  int64_t add_volume(const std::string& label, std::optional<std::string> mount_path);
  int64_t add_asset(const std::string& hash, std::optional<int64_t> capture_at = std::nullopt,
                    std::optional<std::string> people = std::nullopt,
                    std::optional<std::string> keywords = std::nullopt);
  int64_t add_instance(int64_t asset_id, int64_t volume_id, const std::string& rel_path,
                       int64_t bytes = 100, const std::string& role = "original");
  void add_derivative(int64_t asset_id, const std::string& kind, const std::string& path,
                      int64_t bytes = 10, std::optional<int64_t> gen_dim = std::nullopt,
                      std::optional<int64_t> gen_quality = std::nullopt);
  void exec(const std::string& sql);
  int64_t count(const std::string& sql);
  // Expects the writers' triggers (the orphan watch's and the catalogue generation's) all there,
  // as after a fill that drops them to write in bulk.
  void expect_writer_triggers_whole();

  // Runs the body with `args` and answers its result (a written text read back) or its error.
  Result<Json> call(commands::EntryBody body, const std::string& name, Json args);

 private:
  TestDb db_;
  AppHandle app_;
};

// A 64-character stand-in hash made from a short tag ("a1" -> "a1#000...").
std::string hash_of(const std::string& tag);

// Writes a W x H baseline JPEG whose pixels depend on `seed` (so files differ), creating
// parent folders.
void write_test_jpeg(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     uint8_t seed = 0);

}  // namespace quillmar::testing
