/*
 * Turns a fixed table of submenus into a Menu value and checks it before handing it out. Small
 * builders fill one entry each, and standard_label supplies the text of the standard ones.
 * Accelerators stay in the entries as written: build_app_menu runs gtk_accelerator over them just
 * to learn whether they parse and drops the GTK string, so code that needs that string has to call
 * gtk_accelerator itself.
 */
#include "shell/menu.h"

#include <fmt/format.h>

#include <array>

#include "core/app_config.h"
#include "core/text.h"

namespace quillmar::shell {

namespace {

// An accelerator left out stays empty, which gtk_accelerator accepts as no shortcut.
MenuEntry own(std::string id, std::string label, std::string accelerator = {}) {
  MenuEntry e;
  e.kind = MenuEntryKind::Own;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry standard(StandardItem item) {
  MenuEntry e;
  e.kind = MenuEntryKind::Standard;
  e.standard = item;
  e.label = standard_label(item);
  return e;
}

// A default MenuEntry already has the kind Separator, so this depends on that default in menu.h.
MenuEntry separator() {
  return MenuEntry{};
}

// Key names GTK wants for the punctuation the menu uses.
std::string gtk_key_name(std::string_view key) {
  struct Named {
    std::string_view key, name;
  };
  static constexpr std::array<Named, 12> named = {{
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {"\\", "backslash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {"=", "equal"},
      {"-", "minus"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"`", "grave"},
      {"+", "plus"},
  }};
  for (const auto& n : named)
    if (n.key == key) return std::string(n.name);
  // Letters are lowered, so the key of "CmdOrCtrl+Q" becomes "q"; a digit comes through unchanged.
  if (key.size() == 1) return ascii_lower(key);
  return std::string(key);  // named keys such as F11, Delete
}

}  // namespace

std::string_view standard_label(StandardItem item) {
  switch (item) {
    case StandardItem::About:
      return "About Quillmar";
    case StandardItem::Undo:
      return "Undo";
    case StandardItem::Redo:
      return "Redo";
    case StandardItem::Cut:
      return "Cut";
    case StandardItem::Copy:
      return "Copy";
    case StandardItem::Paste:
      return "Paste";
    case StandardItem::SelectAll:
      return "Select All";
    case StandardItem::Minimize:
      return "Minimize";
    case StandardItem::Maximize:
      return "Maximize";
    case StandardItem::Fullscreen:
      return "Fullscreen";
  }
  return "";
}

// Cuts the text at each "+", turns every part but the last into a modifier and the last into a key
// name. Modifiers match in any letter case and keep the order written; an unknown one fails the
// whole text. Empty input succeeds with an empty string.
Result<std::string> gtk_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return std::string();
  // "+" separates the parts, except as the key itself ("CmdOrCtrl++").
  std::vector<std::string_view> parts;
  std::string_view mods = accelerator;
  std::string_view plus_key;
  // "CmdOrCtrl++" loses its last two characters here, leaving "CmdOrCtrl" to split and "+" as the
  // key. A lone "+" has just one character to drop, so no modifiers remain.
  if (accelerator == "+" ||
      (accelerator.size() >= 2 && accelerator.substr(accelerator.size() - 2) == "++")) {
    plus_key = "+";
    mods = accelerator.substr(0, accelerator.size() - (accelerator.size() >= 2 ? 2 : 1));
  }
  // The split below yields no empty part after a final "+", so without this test "Ctrl+" would
  // come out as a shortcut whose key is "Ctrl".
  if (plus_key.empty() && accelerator.back() == '+')
    return fail(fmt::format("invalid accelerator {:?}: no key", accelerator));
  while (!mods.empty()) {
    size_t plus = mods.find('+');
    parts.push_back(mods.substr(0, plus));
    mods = plus == std::string_view::npos ? std::string_view{} : mods.substr(plus + 1);
  }
  if (!plus_key.empty()) parts.push_back(plus_key);
  if (parts.empty()) return fail(fmt::format("invalid accelerator {:?}", accelerator));
  std::string out;
  // The bound stops one short of the end, because the last part is the key.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control" ||
        m == "cmd" || m == "command" || m == "super")
      out += "<Primary>";
    else if (m == "alt" || m == "option")
      out += "<Alt>";
    else if (m == "shift")
      out += "<Shift>";
    else
      return fail(
          fmt::format("invalid accelerator {:?}: unknown modifier {:?}", accelerator, parts[i]));
  }
  std::string_view key = parts.back();
  if (key.empty()) return fail(fmt::format("invalid accelerator {:?}: no key", accelerator));
  return out + gtk_key_name(key);
}

Result<Menu> build_app_menu() {
  Menu menu;
  menu.about = {std::string(app_config::kProductName), std::string(app_config::kCopyright)};
  menu.submenus = {
      {"Quillmar",
       {standard(StandardItem::About), separator(),
        own("open_settings", "Settings…", "CmdOrCtrl+,"), separator(),
        own(std::string(kQuitMenuId), "Quit Quillmar", "CmdOrCtrl+Q")}},
      {"Edit",
       {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(),
        standard(StandardItem::Cut), standard(StandardItem::Copy), standard(StandardItem::Paste),
        standard(StandardItem::SelectAll)}},
      {"View",
       {own("view_catalog", "Drives & Folders", "CmdOrCtrl+Alt+1"),
        own("view_library", "Library", "CmdOrCtrl+Alt+2")}},
      {"Window",
       {standard(StandardItem::Minimize), standard(StandardItem::Maximize),
        standard(StandardItem::Fullscreen)}},
      {"Help",
       {own("help_open", "Quillmar Help", "CmdOrCtrl+/"),
        own("help_shortcuts", "Keyboard Shortcuts"), separator(),
        own("help_diagnostics", "Diagnostic Report…")}},
  };
  // Standard items and separators carry no accelerator, so own entries alone are checked; the
  // entry's id goes into the error to show which one failed.
  for (const auto& sub : menu.submenus)
    for (const auto& e : sub.entries)
      if (e.kind == MenuEntryKind::Own)
        QTRY(with_context(gtk_accelerator(e.accelerator), "menu item " + e.id));
  return menu;
}

}  // namespace quillmar::shell
