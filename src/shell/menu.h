#pragma once
// The application menu: five submenus of own items (id, label, accelerator), the shell's
// standard items and separators. Built once at set-up and never changed.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::shell {

enum class MenuEntryKind { Own, Standard, Separator };

// The shell's standard items with their native actions. The macOS application items (Hide,
// Hide Others, Show All) do not exist here.
enum class StandardItem {
  About,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen
};

struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Separator;
  std::string id;           // own items
  std::string label;        // own items; standard items carry their standard label
  std::string accelerator;  // as written in the menu table, e.g. "CmdOrCtrl+Alt+1"; may be empty
  bool enabled = true;
  StandardItem standard = StandardItem::About;
};

struct Submenu {
  std::string label;
  std::vector<MenuEntry> entries;
};

struct AboutInfo {
  std::string name;
  std::string copyright;
};

struct Menu {
  std::vector<Submenu> submenus;
  AboutInfo about;
};

// The id of the quit item; every other own id reaches the page as "menu-event".
inline constexpr std::string_view kQuitMenuId = "app_quit";

// Builds the menu; fails when any entry cannot be built (an accelerator that does not parse).
Result<Menu> build_app_menu();

// "CmdOrCtrl+Alt+1" -> "<Primary><Alt>1"; "CmdOrCtrl+," -> "<Primary>comma". Ctrl is the
// command key here.
Result<std::string> gtk_accelerator(std::string_view accelerator);

// The label a standard item shows.
std::string_view standard_label(StandardItem item);

}  // namespace quillmar::shell
