/*
 * Prepares the application's shared state in a fixed order: data folder, database pool, managed
 * objects, secrets store, directory watcher. An unresolvable data folder or a database that does
 * not open ends the process through fatal_stop, whereas a secrets or watcher failure is logged and
 * start-up goes on.
 */
#include "setup_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands/dir_watch.h"
#include "core/log.h"
#include "secrets/secrets.h"
#include "db/pool.h"

namespace quillmar {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib";
}

void fatal_stop(std::string_view message, std::string_view cause) {
  if (cause.empty())
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  else
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(cause.size()), cause.data());
  // abort() does not promise to flush stdio buffers, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

void setup_app(AppHandle& app, Shell* /*shell*/) {
  auto data_dir = app.data_dir();
  if (!data_dir) fatal_stop("could not resolve app data dir");
  // The error_code overload reports a filesystem failure without throwing; the database open below
  // decides whether start-up can go on.
  std::error_code ignored;
  std::filesystem::create_directories(*data_dir, ignored);

  auto pool = db::open_database(*data_dir / "harrowick-local.db");
  if (!pool) fatal_stop("failed to open db", pool.error().chain());
  app.manage(*pool);

  app.manage(std::make_shared<PairvaneActive>());

  if (auto secrets_ready = secrets::init(*data_dir); !secrets_ready)
    LOG_ERROR(kTarget, "failed to initialize secrets store: {}", secrets_ready.error().chain());

  if (auto watching = install_dir_watcher(app); !watching)
    LOG_WARN(kTarget, "dir watcher install failed: {}", watching.error().chain());
  LOG_DEBUG(kTarget, "set-up finished");
}

}  // namespace quillmar
