#include "support/catalog_fixture.h"

namespace quillmar::testing {

CatalogFixture::CatalogFixture() : app_(db_.app()) {}

void CatalogFixture::exec(const std::string& sql) {
  auto w = pool().writer();
  auto r = w->exec(sql);
  ASSERT_TRUE(r) << r.error().chain();
}

int64_t CatalogFixture::count(const std::string& sql) {
  auto w = pool().writer();
  auto r = w->query_one(sql, [](db::Statement& s) { return s.int64(0); });
  EXPECT_TRUE(r) << r.error().chain();
  return r ? *r : -1;
}

int64_t CatalogFixture::add_volume(const std::string& label, std::optional<std::string> mount_path) {
  auto w = pool().writer();
  auto r = w->exec_params("INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)",
                          "uuid-" + label + "-" + std::to_string(w->last_insert_rowid() + 1000),
                          label, mount_path);
  EXPECT_TRUE(r) << r.error().chain();
  return w->last_insert_rowid();
}

int64_t CatalogFixture::add_asset(const std::string& hash, std::optional<int64_t> capture_at,
                                  std::optional<std::string> people,
                                  std::optional<std::string> keywords) {
  auto w = pool().writer();
  auto r = w->exec_params(
      "INSERT INTO cat_assets (content_hash, capture_at, people, keywords) VALUES (?1, ?2, ?3, ?4)",
      hash, capture_at, people, keywords);
  EXPECT_TRUE(r) << r.error().chain();
  return w->last_insert_rowid();
}

int64_t CatalogFixture::add_instance(int64_t asset_id, int64_t volume_id, const std::string& rel_path,
                                     int64_t bytes, const std::string& role) {
  auto w = pool().writer();
  std::string filename = rel_path.substr(rel_path.rfind('/') == std::string::npos ? 0 : rel_path.rfind('/') + 1);
  auto r = w->exec_params(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      asset_id, volume_id, rel_path, filename, bytes, role);
  EXPECT_TRUE(r) << r.error().chain();
  return w->last_insert_rowid();
}

void CatalogFixture::add_derivative(int64_t asset_id, const std::string& kind, const std::string& path,
                                    int64_t bytes, std::optional<int64_t> gen_dim,
                                    std::optional<int64_t> gen_quality) {
  auto w = pool().writer();
  auto r = w->exec_params(
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      asset_id, kind, path, bytes, gen_dim, gen_quality);
  EXPECT_TRUE(r) << r.error().chain();
}

Result<Json> CatalogFixture::call(CommandBody body, const std::string& name, Json args) {
  CommandContext ctx(name, std::move(args), app_);
  return body(ctx);
}

std::string hash_of(const std::string& tag) {
  std::string h = tag;
  h.resize(64, '0');
  return h;
}

}  // namespace quillmar::testing
