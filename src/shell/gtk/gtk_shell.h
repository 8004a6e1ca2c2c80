#pragma once
// The desktop shell on GTK 3 and WebKit2GTK 4.1: the window "main" with its menu bar and web
// view, the page's own scheme (embedded assets), the asset scheme (local files in scope), the
// script bridge, native dialogs and the event loop.

#include <functional>
#include <memory>
#include <string_view>

#include "core/app.h"
#include "core/app_config.h"
#include "shell/bridge.h"
#include "shell/quit_handling.h"
#include "shell/shell.h"
#include "shell/web_assets.h"

namespace quillmar::shell {

// The shell's plug-ins: each switches on one group of page-facing services.
enum class ShellPlugin {
  FileAccess,  // the asset scheme for local files in scope
  Dialogs,     // open/save pickers, native alert and confirm
  Opener,      // `_blank` links and openUrl handed to the system
  Process,     // exit and restart
};

struct ShellHandlers {
  std::function<void(AppHandle&, std::string_view)> menu_event;
  std::function<CloseDecision(AppHandle&, WindowEvent)> window_event;
  CommandHandler command;
  std::function<void(AppHandle&, Shell*)> setup;
};

class GtkShell;

class GtkShellBuilder {
 public:
  GtkShellBuilder& plugin(ShellPlugin plugin);
  GtkShellBuilder& on_menu_event(std::function<void(AppHandle&, std::string_view)> handler);
  GtkShellBuilder& on_window_event(std::function<CloseDecision(AppHandle&, WindowEvent)> handler);
  GtkShellBuilder& on_command(CommandHandler handler);
  GtkShellBuilder& setup(std::function<void(AppHandle&, Shell*)> hook);

  // Opens the display and creates the web context; fails without a display.
  Result<std::unique_ptr<GtkShell>> build(AppHandle app, app_config::AppConfig config,
                                          const web_assets::AssetTable& assets);

 private:
  unsigned plugins_ = 0;
  ShellHandlers handlers_;
};

// How the event loop ended.
struct LoopExit {
  int code = 0;
  bool restart = false;
};

class GtkShell : public Shell {
 public:
  ~GtkShell() override;

  // Creates the windows, runs the set-up hook once, loads the page and runs the event loop.
  LoopExit run();

  Status install_menu(const Menu& menu) override;
  void emit_to_page(std::string_view event, const std::string& payload_json) override;
  void exit_loop(int code) override;
  void restart();

  struct Impl;

 private:
  friend class GtkShellBuilder;
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar::shell
