#pragma once
// What the program needs of the desktop web-view shell: the menu, events to the page and the
// end of the event loop. The GTK implementation lives in shell/gtk/; tests use FakeShell.

#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/menu.h"

namespace quillmar::shell {

class Shell {
 public:
  virtual ~Shell() = default;

  // Installs the application menu for the whole application.
  virtual Status install_menu(const Menu& menu) = 0;
  // Sends an event to the page. Callable from any thread; dropped when the page is not there.
  virtual void emit_to_page(std::string_view event, const std::string& payload_json) = 0;
  // Ends the event loop; the program then exits with `code`. Callable from any thread.
  virtual void exit_loop(int code) = 0;
};

}  // namespace quillmar::shell
