#pragma once
// State shared by the GTK shell's source files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/asset_scope.h"
#include "shell/asset_server.h"
#include "shell/gtk/gtk_shell.h"

namespace quillmar::shell {

class SmokeHook;

struct GtkShell::Impl : BridgeHost {
  Impl(AppHandle app, app_config::AppConfig config, ShellHandlers handlers, unsigned plugins,
       const web_assets::AssetTable& assets);
  ~Impl() override;

  bool has(ShellPlugin p) const { return (plugins & (1u << static_cast<unsigned>(p))) != 0; }

  // BridgeHost
  void pick(const Json& options, bool save, Picked done) override;
  Status open_with_system(std::string_view url) override;
  void exit_process(int code) override;

  void create_window();
  void connect_web_view_signals();
  void request_exit(int code, bool restart);

  AppHandle app;
  app_config::AppConfig config;
  ShellHandlers handlers;
  unsigned plugins;
  AssetServer assets;
  AssetScope scope;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<SmokeHook> smoke;

  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;  // column: menu bar, web view
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;

  LoopExit loop_exit;
  bool loop_ended = false;
};

// Scheme handlers (gtk_schemes.cpp).
void register_schemes(GtkShell::Impl& impl);
// Native alert and confirm (gtk_dialogs.cpp).
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);
// The window icon and the About box's logo, drawn at `size` pixels square (app_icon.cpp).
GdkPixbuf* app_icon(int size);

// The test hook: a screenshot and a close once the page has answered a command.
class SmokeHook {
 public:
  // Null unless QUILLMAR_TEST_SCREENSHOT names a PNG file to write.
  static std::unique_ptr<SmokeHook> from_env(GtkShell::Impl& impl);
  void setup_done();
  void page_loaded();
  void command_answered(bool ok);

 private:
  SmokeHook(GtkShell::Impl& impl, std::string png) : impl_(impl), png_(std::move(png)) {}
  void maybe_start();
  void capture();
  static void on_page_ready(GObject* source, GAsyncResult* result, gpointer data);
  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data);

  GtkShell::Impl& impl_;
  std::string png_;
  bool loaded_ = false;
  bool started_ = false;
  int answered_ok_ = 0;
  int answered_failed_ = 0;
};

}  // namespace quillmar::shell
