#include "support/catalog_fixture.h"

#include "db/catalog_generation.h"
#include "db/orphan_watch.h"
#include "image/image.h"
#include "support/temp_dir.h"

namespace quillmar::testing {

using namespace quillmar::commands;

// app_ is built from db_, which works because the header declares db_ first; members are
// initialized in that order.
CatalogFixture::CatalogFixture() : app_(db_.app()) {}

void CatalogFixture::exec(const std::string& sql) {
  auto w = pool().writer();
  auto r = w->exec(sql);
  // ASSERT only leaves this function. The failure is recorded, but the calling test goes on with
  // its next line.
  ASSERT_TRUE(r) << r.error().chain();
}

int64_t CatalogFixture::count(const std::string& sql) {
  auto w = pool().writer();
  auto r = w->query_one(sql, [](db::Statement& s) { return s.int64(0); });
  EXPECT_TRUE(r) << r.error().chain();
  // -1 can't be mistaken for a row count, so a failed query won't look like an empty table.
  return r ? *r : -1;
}

void CatalogFixture::expect_writer_triggers_whole() {
  auto w = pool().writer();
  auto watched = db::orphan_watch_complete(*w);
  // The first half fails when the check itself could not run, the second when it ran and found
  // something missing.
  EXPECT_TRUE(watched && *watched);
  auto generation = db::read_catalog_generation(*w, db::CatalogPart::Totals);
  EXPECT_TRUE(generation && *generation);
}

int64_t CatalogFixture::add_volume(const std::string& label,
                                   std::optional<std::string> mount_path) {
  auto w = pool().writer();
  // Eight random bytes add 16 hex digits to the uuid, so two volumes may share a label.
  auto r = w->exec_params(
      "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('uuid-' || ?1 || '-' || "
      "lower(hex(randomblob(8))), ?1, ?2)",
      label, mount_path);
  EXPECT_TRUE(r) << r.error().chain();
  // Read from the connection that did the insert, while it is still held, so no other insert can
  // come between.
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

int64_t CatalogFixture::add_instance(int64_t asset_id, int64_t volume_id,
                                     const std::string& rel_path, int64_t bytes,
                                     const std::string& role) {
  auto w = pool().writer();
  std::string filename =
      rel_path.substr(rel_path.rfind('/') == std::string::npos ? 0 : rel_path.rfind('/') + 1);
  auto r = w->exec_params(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      asset_id, volume_id, rel_path, filename, bytes, role);
  EXPECT_TRUE(r) << r.error().chain();
  return w->last_insert_rowid();
}

void CatalogFixture::add_derivative(int64_t asset_id, const std::string& kind,
                                    const std::string& path, int64_t bytes,
                                    std::optional<int64_t> gen_dim,
                                    std::optional<int64_t> gen_quality) {
  auto w = pool().writer();
  auto r = w->exec_params(
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      asset_id, kind, path, bytes, gen_dim, gen_quality);
  EXPECT_TRUE(r) << r.error().chain();
}

Result<Json> CatalogFixture::call(commands::EntryBody body, const std::string& name, Json args) {
  CommandContext ctx(name, std::move(args), app_);
  return body(ctx);
}

std::string hash_of(const std::string& tag) {
  // The "#" keeps tags apart: without it, "a1" and "a10" would both fill up to the same 64
  // characters. A tag of more than 63 characters loses its end.
  std::string h = tag + "#";
  h.resize(64, '0');
  return h;
}

void write_test_jpeg(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     uint8_t seed) {
  image::RgbPixels px;
  px.width = width;
  px.height = height;
  // Widening before the multiplication keeps the size from overflowing 32 bits.
  px.data.resize(size_t(width) * height * 3);
  // Seed 0 starts 0, 7, 14 and seed 1 starts 31, 38, 45. As 31 is odd, all 256 seeds give
  // different patterns.
  for (size_t i = 0; i < px.data.size(); ++i)
    px.data[i] = static_cast<uint8_t>((i * 7 + seed * 31) & 0xff);
  auto img = image::image_from_rgb8(std::move(px));
  ASSERT_TRUE(img) << img.error().chain();
  auto jpeg = image::encode_jpeg(*img, 85);
  ASSERT_TRUE(jpeg) << jpeg.error().chain();
  write_file(path, *jpeg);
}

}  // namespace quillmar::testing
