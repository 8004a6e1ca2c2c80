// Fills a catalogue and runs the sync server on loopback for the load script
// (bench/sync_bench.sh). Prints one line "port=P token=T assets=N" and serves until its
// standard input closes.
//
//   bench_sync_server [--assets N] [--dir FOLDER]

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/app.h"
#include "db/pool.h"
#include "platform/credential_store.h"
#include "secrets/secrets.h"
#include "sync/lifecycle.h"
#include "sync/pairing_token.h"

using namespace quillmar;
namespace fs = std::filesystem;

namespace {

int die(const std::string& what, const Error& e) {
  std::fprintf(stderr, "bench_sync_server: %s: %s\n", what.c_str(), e.chain().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 5000;
  fs::path dir = fs::temp_directory_path() / "quillmar-sync-bench";
  // Options are read as pairs of name and value. A last name without a value is ignored, and an
  // unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--assets")
      assets = std::stoi(argv[i + 1]);
    else if (a == "--dir")
      dir = argv[i + 1];
  }
  // Deletes the whole folder, including one named with --dir, so every run starts with an empty
  // database. The fill depends on that: it refers to the two volumes as 1 and 2, the ids a fresh
  // table hands out.
  fs::remove_all(dir);
  fs::create_directories(dir / "catalog-derivatives");

  auto pool = db::open_database(dir / "harrowick-local.db");
  if (!pool) return die("open database", pool.error());
  if (auto s = secrets::init(dir, std::make_shared<platform::MemoryCredentialStore>()); !s)
    return die("secrets", s.error());

  // Derivative files: a thumb of about 25 KB and a preview of about 400 KB, shared by every
  // asset (the server reads the file each time, as for distinct files).
  std::string thumb(25 * 1024, 't'), preview(400 * 1024, 'p');
  // Only the first byte resembles a JPEG, so these files suit serving bytes but not decoding.
  // Their sizes, 25600 and 409600, are repeated in the derivative rows below and must change
  // together.
  thumb[0] = preview[0] = '\xff';
  fs::path thumb_file = dir / "catalog-derivatives" / "thumb.jpg";
  fs::path preview_file = dir / "catalog-derivatives" / "preview.jpg";
  std::FILE* f = std::fopen(thumb_file.c_str(), "wb");
  std::fwrite(thumb.data(), 1, thumb.size(), f);
  std::fclose(f);
  f = std::fopen(preview_file.c_str(), "wb");
  std::fwrite(preview.data(), 1, preview.size(), f);
  std::fclose(f);

  {
    auto w = (*pool)->writer();
    std::string n = std::to_string(assets);
    // The recursive query k counts from 1 to n and gives one asset per number. Update times repeat
    // every 168 assets, the least common multiple of 28 and 24: assets 30 and 198 both get
    // 2024-01-03 06:00:00. Each asset then gets two file instances and two derivatives.
    std::string sql =
        "BEGIN;"
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('u1', 'Card A', "
        "'/media/a'), "
        "('u2', 'Backup', NULL);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        n +
        ") "
        "INSERT INTO cat_assets (content_hash, capture_at, width, height, people, keywords, "
        "updated_at) "
        "SELECT printf('%064x', i), 1700000000 + i, 6000, 4000, '[\"Ann\",\"Bo\"]', '[\"team\"]', "
        "printf('2024-01-%02d %02d:00:00', 1 + i % 28, i % 24) FROM k;"
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT id, 1, 'DCIM/100/IMG_' || id || '.CR2', 'IMG_' || id || '.CR2', 25000000, 'raw' "
        "FROM cat_assets;"
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
        "SELECT id, 2, 'copy/IMG_' || id || '.JPG', 'IMG_' || id || '.JPG', 8000000, 'jpeg' FROM "
        "cat_assets;"
        "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
        "SELECT id, 'thumb', '" +
        thumb_file.string() +
        "', 25600, 512, 80 FROM cat_assets;"
        "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
        "SELECT id, 'preview', '" +
        preview_file.string() +
        "', 409600, 2048, 80 FROM cat_assets;"
        "COMMIT;";
    if (auto s = w->exec(sql); !s) return die("fill catalogue", s.error());
  }

  AppPaths paths;
  paths.data_dir = dir;
  AppHandle app(paths);
  app.manage(*pool);
  sync::SyncListenConfig config;
  config.address = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the real number is known only after the start and
  // is read back for the printed line.
  config.port = 0;
  sync::set_sync_listen_config(config);
  if (auto s = sync::start_catalog_sync_server(app); !s) return die("start", s.error());
  auto token = sync::get_or_create_pairing_token();
  if (!token) return die("token", token.error());
  std::printf("port=%u token=%s assets=%d\n", sync::catalog_sync_listening_port(), token->c_str(),
              assets);
  // Output to a pipe is buffered and main blocks right after this, so without the flush a waiting
  // script would not see the line.
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // Stopped while app and pool still exist, since both are destroyed when main returns.
  sync::stop_catalog_sync_server();
  return 0;
}
