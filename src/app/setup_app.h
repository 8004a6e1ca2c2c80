#pragma once
// The one-time start-up step: menu, data folder, database, shared state, secrets, catalog
// sync autostart, recognition engine, background tasks and the folder watcher, in that order.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/app.h"
#include "core/error.h"

namespace quillmar::shell {
class Shell;
struct Menu;
}  // namespace quillmar::shell
namespace quillmar::db {
class DbPool;
}
namespace quillmar::face {
class LocalEngine;
}

namespace quillmar::app {

using shell::Menu;
using shell::Shell;

// The parts each step calls. The defaults are the real ones; tests replace them. An empty
// slot is a part that is not in this build: its step logs that and is skipped.
struct SetupSteps {
  std::function<Result<Menu>()> build_menu;
  std::function<Result<std::shared_ptr<db::DbPool>>(const std::filesystem::path& db_file)>
      open_database;
  std::function<Status(const std::filesystem::path& data_dir)> init_secrets;
  std::function<Status(const AppHandle&)> start_catalog_sync;
  std::function<Result<std::shared_ptr<face::LocalEngine>>(const AppHandle&)> load_engine;
  // Each starts its detached task and returns at once.
  std::function<void(const AppHandle&)> launch_sweep;
  std::function<void(const AppHandle&)> heal_embeddings;
  // Removes what interrupted writes left: the derivative files of rows deleted by a run killed
  // before it deleted them, the temporary files ended runs journaled, and old leftovers in the
  // program's own derivative and cache folders.
  std::function<void(const AppHandle&)> sweep_temp_files;
  std::function<Status(const AppHandle&)> install_folder_watcher;
};

SetupSteps default_setup_steps();

// Starts the phone-sync server through `steps` when the stored setting is exactly "true";
// a failure is logged, never returned.
void autostart_catalog_sync(const AppHandle& app, db::DbPool& pool, const SetupSteps& steps);

// Runs the set-up steps in order. `shell` is null when the backend runs without a window
// (the test harness): the menu step is then skipped. Fatal stops abort the process.
void setup_app(AppHandle& app, Shell* shell);
void setup_app(AppHandle& app, Shell* shell, const SetupSteps& steps);

// Writes the message and its cause to standard error and aborts at once.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause = {});

}  // namespace quillmar::app
