#pragma once
// Menu choices and window close requests. While PairvaneActive is set, quitting is held back
// and the page is asked with "confirm-quit"; otherwise every own item but the quit item
// reaches the page as "menu-event".

#include <string_view>

#include "core/app.h"

namespace quillmar::shell {

enum class WindowEvent { CloseRequested, Other };
enum class CloseDecision { Proceed, KeepOpen };

// Runs on the main thread. "app_quit" with the flag clear ends the process at once (code 0).
void handle_menu_event(AppHandle& app, std::string_view item_id);

// Runs on the main thread for every window event; only a close request is judged.
CloseDecision handle_window_event(AppHandle& app, WindowEvent event);

}  // namespace quillmar::shell
