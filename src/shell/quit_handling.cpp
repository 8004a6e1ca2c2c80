/*
 * Decides what a menu choice or a close request leads to, with the PairvaneActive state as the
 * switch for both.
 */
#include "shell/quit_handling.h"

#include "shell/menu.h"

namespace quillmar::shell {

namespace {
// A flag that is not there counts as clear, so a close request then proceeds.
bool pairvane_active(const AppHandle& app) {
  auto flag = app.state<PairvaneActive>();
  return flag && flag->value.load();
}
}  // namespace

void handle_menu_event(AppHandle& app, std::string_view item_id) {
  if (item_id == kQuitMenuId) {
    if (!pairvane_active(app)) app.exit(0);
    app.emit("confirm-quit", nullptr);
    return;
  }
  app.emit("menu-event", Json(std::string(item_id)));
}

CloseDecision handle_window_event(AppHandle& app, WindowEvent event) {
  // Other window events proceed without the flag being read.
  if (event != WindowEvent::CloseRequested || !pairvane_active(app)) return CloseDecision::Proceed;
  app.emit("confirm-quit", nullptr);
  return CloseDecision::KeepOpen;
}

}  // namespace quillmar::shell
