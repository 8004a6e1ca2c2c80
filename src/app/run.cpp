#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/setup_app.h"
#include "commands/dispatch.h"
#include "core/app_config.h"
#include "core/log.h"
#include "platform/exec_self.h"
#include "platform/malloc_tuning.h"
#include "platform/paths.h"
#include "platform/stack_thread.h"
#include "platform/terminal.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/quit_handling.h"
#include "shell/web_assets.h"

namespace quillmar::app {

namespace {

constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;

// The configuration is built on its own thread with a large stack; the main thread takes the
// finished record over whole.
app_config::AppConfig build_config_on_large_stack() {
  std::optional<Result<app_config::AppConfig>> built;
  auto started = platform::run_on_thread_with_stack(
      kConfigStackBytes, [&] { built = app_config::build_app_config(); });
  if (!started) fatal_stop("unable to create thread with 8MiB stack", started.error().chain());
  if (!built || !*built)
    fatal_stop(built ? built->error().chain() : "building the configuration failed");
  return std::move(**built);
}

}  // namespace

void run() {
  platform::tune_heap();
  log::init_from_env(platform::stderr_is_terminal());

  AppHandle app(platform::default_app_paths());
  // Ending "at once" (force_quit, Quit with no run active) still lets buffered output out.
  app.set_exit_hook([](int) { std::fflush(nullptr); });

  shell::GtkShellBuilder builder;
  builder.plugin(shell::ShellPlugin::FileAccess)
      .plugin(shell::ShellPlugin::Dialogs)
      .plugin(shell::ShellPlugin::Opener)
      .plugin(shell::ShellPlugin::Process);
  builder.on_menu_event(shell::handle_menu_event)
      .on_window_event(shell::handle_window_event)
      .on_command(commands::dispatch_command)
      .setup([](AppHandle& a, Shell* shell) { setup_app(a, shell); });

  app_config::AppConfig config = build_config_on_large_stack();

  auto shell = builder.build(app, std::move(config), shell::web_assets::embedded());
  if (!shell) fatal_stop("building the application failed", shell.error().chain());

  shell::LoopExit end = (*shell)->run();
  std::fflush(nullptr);
  if (end.restart) {
    Error failed = platform::exec_self();
    LOG_ERROR("quillmar_desktop_lib", "{}", failed.chain());
  }
  // Background tasks may still hold threads; the process ends here with the loop's code.
  std::_Exit(end.code);
}

}  // namespace quillmar::app
