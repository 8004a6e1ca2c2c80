#include "app/setup_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "catalog/derivative_deletes.h"
#include "catalog/derivatives.h"
#include "commands/delivery/send.h"
#include "commands/system/dir_watch.h"
#include "core/log.h"
#include "db/files_to_delete.h"
#include "db/pool.h"
#include "db/settings_store.h"
#include "face/local/loader.h"
#include "platform/temp_journal.h"
#include "platform/temp_sweep.h"
#include "processing/index_headshots_heal.h"
#include "processing/indexer_sweep.h"
#include "secrets/secrets.h"
#include "shell/menu.h"
#include "shell/shell.h"
#include "sync/lifecycle.h"

namespace quillmar::app {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib";
constexpr std::string_view kSyncTarget = "quillmar_desktop_lib::commands::catalog_sync";
constexpr std::string_view kDatabaseFile = "harrowick-local.db";
constexpr std::string_view kTempJournalFolder = "temp-journal";

// The names only an interrupted write of this program leaves in its own folders.
constexpr platform::TempNameRule kLeftoverNames[] = {
    platform::is_stale_temp_name,
};

// The last record of a derivative file still to delete before this run could make one, so the
// start's sweep leaves this run's removals their own; 0 for none or when it cannot be read.
int64_t files_to_delete_so_far(db::DbPool* pool) {
  if (!pool) return 0;
  auto last = db::last_file_to_delete(*pool->writer());
  if (!last)
    LOG_WARN(kTarget, "reading derivative files to delete failed: {}", last.error().chain());
  return last ? *last : 0;
}

// On the blocking pool, not waited for: a large derivative tree takes a while to walk. First
// the derivative files whose rows went in a run killed before it deleted them, then what the
// journals of ended runs list in the user's folders, then the names earlier builds left in our
// own; only files last written before this run began go, never one that this run or another
// running one is writing.
void sweep_own_temp_files(const AppHandle& app) {
  std::vector<std::filesystem::path> roots;
  std::filesystem::path derivatives;
  if (auto data = app.data_dir()) {
    derivatives = *data / catalog::kDerivativesFolder;
    roots.push_back(derivatives);
    roots.push_back(*data / "thumbnails");
  }
  if (auto cache = app.cache_dir()) {
    roots.push_back(*cache / "browse-previews");
    roots.push_back(*cache / "browse-thumbs");
  }
  auto pool = app.state<db::DbPool>();
  const int64_t recorded = files_to_delete_so_far(pool.get());
  (void)app.runtime().spawn_blocking([roots, derivatives, pool, recorded] {
    if (recorded > 0 && !derivatives.empty()) {
      auto swept = catalog::sweep_leftover_derivatives(*pool, derivatives, recorded,
                                                       platform::program_start());
      if (!swept)
        LOG_WARN(kTarget, "sweeping left derivative files failed: {}", swept.error().chain());
      else if (swept->files_removed > 0)
        LOG_INFO(kTarget, "removed {} derivative files an interrupted removal left",
                 swept->files_removed);
    }
    for (const auto& gone : platform::sweep_journaled_temps())
      LOG_INFO(kTarget, "removed the temporary file of an interrupted run: {}", gone.string());
    for (const auto& root : roots)
      for (const auto& gone :
           platform::sweep_stale_temp_files(root, kLeftoverNames, platform::program_start()))
        LOG_INFO(kTarget, "removed a leftover temporary file: {}", gone.string());
  });
}

void install_menu(Shell& shell, const SetupSteps& steps) {
  if (!steps.build_menu) return;
  auto menu = steps.build_menu();
  if (!menu) {
    LOG_WARN(kTarget, "failed to build menu: {}", menu.error().chain());
    return;
  }
  if (auto installed = shell.install_menu(*menu); !installed)
    LOG_WARN(kTarget, "failed to install menu: {}", installed.error().chain());
}

void load_engine(AppHandle& app, const SetupSteps& steps) {
  if (!steps.load_engine) return;
  auto engine = steps.load_engine(app);
  if (!engine) {
    LOG_INFO(kTarget, "local face engine unavailable — VPS path only: {}",
             engine.error().outermost());
    return;
  }
  LOG_INFO(kTarget, "local face engine ready — CoreML: {}", (*engine)->detector_accelerated());
  app.manage(*engine);
}

}  // namespace

void autostart_catalog_sync(const AppHandle& app, db::DbPool& pool, const SetupSteps& steps) {
  // The stored switch, read through the writer and released before the server starts.
  if (!db::settings::catalog_sync_enabled(*pool.writer())) return;
  if (!steps.start_catalog_sync) {
    LOG_INFO(kSyncTarget,
             "catalog sync autostart skipped: the sync server is not part of this build");
    return;
  }
  if (auto started = steps.start_catalog_sync(app); !started)
    LOG_WARN(kSyncTarget, "catalog sync autostart failed: {}", started.error().chain());
}

void fatal_stop(std::string_view message, std::string_view cause) {
  if (cause.empty())
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  else
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(cause.size()), cause.data());
  std::fflush(stderr);
  std::abort();
}

SetupSteps default_setup_steps() {
  SetupSteps s;
  s.build_menu = shell::build_app_menu;
  s.open_database = [](const std::filesystem::path& file) { return db::open_database(file); };
  s.init_secrets = [](const std::filesystem::path& dir) { return secrets::init(dir); };
  s.start_catalog_sync = sync::start_catalog_sync_server;
  s.load_engine = [](const AppHandle& app) -> Result<std::shared_ptr<face::LocalEngine>> {
    auto engine = face::LocalEngine::load(app);
    if (!engine) return fail(engine.error().display());
    return *engine;
  };
  s.launch_sweep = processing::launch_sweep;
  s.heal_embeddings = processing::heal_subject_embeddings;
  s.sweep_temp_files = sweep_own_temp_files;
  s.install_folder_watcher = [](const AppHandle& app) {
    return commands::install_dir_watcher(app);
  };
  return s;
}

void setup_app(AppHandle& app, Shell* shell) {
  setup_app(app, shell, default_setup_steps());
}

void setup_app(AppHandle& app, Shell* shell, const SetupSteps& steps) {
  // 1. The application menu.
  if (shell) install_menu(*shell, steps);

  // 2-3. The data folder; a failure to create it surfaces in the database open.
  auto data_dir = app.data_dir();
  if (!data_dir) fatal_stop("could not resolve app data dir");
  std::error_code ignored;
  std::filesystem::create_directories(*data_dir, ignored);
  // Before anything of this run makes a temporary file.
  platform::use_temp_journal(*data_dir / kTempJournalFolder);

  // 4-5. The database and its pool.
  auto pool = steps.open_database(*data_dir / kDatabaseFile);
  if (!pool) fatal_stop("failed to open db", pool.error().chain());
  app.manage(*pool);
  commands::fail_interrupted_sends(**pool);  // nothing is sending yet

  // 6. The quit-confirmation flag.
  app.manage(std::make_shared<PairvaneActive>());

  // 7. Secrets. Without them, the parts that need a secret get an error value from the store.
  if (steps.init_secrets) {
    if (auto ready = steps.init_secrets(*data_dir); !ready)
      LOG_ERROR(kTarget, "failed to initialize secrets store: {}", ready.error().chain());
  }

  // 8. The catalog sync server, when the user left it on.
  autostart_catalog_sync(app, **pool, steps);

  // 9. The recognition engine, synchronously.
  load_engine(app, steps);

  // 10-11. Background tasks, not waited for.
  if (steps.launch_sweep) steps.launch_sweep(app);
  if (steps.heal_embeddings) steps.heal_embeddings(app);
  if (steps.sweep_temp_files) steps.sweep_temp_files(app);

  // 12. The folder watcher.
  if (!steps.install_folder_watcher) {
    LOG_INFO(kTarget, "folder watcher skipped: it is not part of this build");
  } else if (auto watching = steps.install_folder_watcher(app); !watching) {
    LOG_WARN(kTarget, "dir watcher install failed: {}", watching.error().chain());
  }
  LOG_DEBUG(kTarget, "set-up finished");
}

}  // namespace quillmar::app
