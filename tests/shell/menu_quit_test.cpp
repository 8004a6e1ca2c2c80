// The application menu's items and the quit/close rules, against the fake shell.

#include <gtest/gtest.h>

#include "shell/fake_shell.h"
#include "shell/menu.h"
#include "shell/quit_handling.h"

using namespace quillmar;
using namespace quillmar::shell;

namespace {

// Thrown by the exit hook, so that control leaves the menu handler at the point of exit and the
// code after it does not run.
struct ExitCalled {
  int code;
};

// An application whose exit is caught instead of ending the test, with the flag registered.
struct QuitFixture {
  AppHandle app{AppPaths{}};
  FakeShell shell;
  std::shared_ptr<PairvaneActive> flag = std::make_shared<PairvaneActive>();
  QuitFixture() {
    shell.attach(app);
    // The menu and window handlers look the flag up through the application, so it has to be
    // registered before any event is handled.
    app.manage(flag);
    app.set_exit_hook([](int code) { throw ExitCalled{code}; });
  }
  // Runs one menu choice and gives the exit code it asked for, or nothing if the application would
  // have kept running.
  std::optional<int> choose(std::string_view id) {
    try {
      shell::handle_menu_event(app, id);
    } catch (const ExitCalled& e) {
      return e.code;
    }
    return std::nullopt;
  }
};

// Searches the application's own items only; a standard item or a separator is passed over. The
// pointer leads into `menu` and is valid only while that menu lives and stays unchanged. Null
// means there is no such item.
const MenuEntry* find_own(const Menu& menu, std::string_view id) {
  for (const auto& sub : menu.submenus)
    for (const auto& e : sub.entries)
      if (e.kind == MenuEntryKind::Own && e.id == id) return &e;
  return nullptr;
}

}  // namespace

TEST(AppMenu, SubmenusAndOwnItemsAsTheyAppear) {
  auto menu = shell::build_app_menu();
  ASSERT_TRUE(menu) << menu.error().chain();
  std::vector<std::string> labels;
  // Labels are collected in menu order, so a submenu out of place fails just like a missing one.
  for (const auto& s : menu->submenus) labels.push_back(s.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Quillmar", "Edit", "View", "Window", "Help"}));

  struct Own {
    const char* id;
    const char* label;
    const char* accelerator;
    const char* gtk;
  } own[] = {
      {"open_settings", "Settings\u2026", "CmdOrCtrl+,", "<Primary>comma"},
      {"app_quit", "Quit Quillmar", "CmdOrCtrl+Q", "<Primary>q"},
      {"view_catalog", "Drives & Folders", "CmdOrCtrl+Alt+1", "<Primary><Alt>1"},
      {"view_library", "Library", "CmdOrCtrl+Alt+2", "<Primary><Alt>2"},
      {"help_open", "Quillmar Help", "CmdOrCtrl+/", "<Primary>slash"},
      {"help_shortcuts", "Keyboard Shortcuts", "", ""},
      {"help_diagnostics", "Diagnostic Report\u2026", "", ""},
  };
  for (const auto& c : own) {
    const MenuEntry* e = find_own(*menu, c.id);
    // Fatal, because the checks below read through the pointer.
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ(e->label, c.label);
    EXPECT_EQ(e->accelerator, c.accelerator);
    EXPECT_TRUE(e->enabled);
    // An item without a shortcut has an empty text, which must convert to an empty text and not to
    // an error. Punctuation turns into a key name, so "CmdOrCtrl+," becomes "<Primary>comma".
    EXPECT_EQ(*shell::gtk_accelerator(e->accelerator), c.gtk) << c.id;
  }
  // The first item is the standard About box; macOS-only items are absent and no two
  // separators meet.
  EXPECT_EQ(menu->submenus[0].entries[0].kind, MenuEntryKind::Standard);
  EXPECT_EQ(menu->submenus[0].entries[0].label, "About Quillmar");
  // Each entry is compared with the one before it, starting from the second; a submenu with fewer
  // than two entries has nothing to check.
  for (const auto& s : menu->submenus)
    for (size_t i = 1; i < s.entries.size(); ++i)
      EXPECT_FALSE(s.entries[i].kind == shell::MenuEntryKind::Separator &&
                   s.entries[i - 1].kind == shell::MenuEntryKind::Separator)
          << s.label;
}

// A plus separates the parts but can also be the key: "Ctrl++" is Ctrl with the plus key, whereas
// "CmdOrCtrl+" has no key left and is refused. Letters are lowered and function keys keep their
// case. An unknown modifier refuses the whole text.
TEST(AppMenu, AcceleratorTexts) {
  struct Case {
    const char* text;
    const char* gtk;  // null: refused
  } cases[] = {
      {"CmdOrCtrl+Shift+K", "<Primary><Shift>k"},
      {"Ctrl++", "<Primary>plus"},
      {"Alt+F11", "<Alt>F11"},
      {"CmdOrCtrl+.", "<Primary>period"},
      {"Hyper+K", nullptr},
      {"CmdOrCtrl+", nullptr},
  };
  for (const auto& c : cases) {
    auto got = shell::gtk_accelerator(c.text);
    if (c.gtk) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().chain();
      EXPECT_EQ(*got, c.gtk) << c.text;
    } else {
      // `*got` is evaluated only when this check fails, and then it does hold a value.
      EXPECT_FALSE(got) << c.text << " gave " << *got;
    }
  }
}

// Only "app_quit" depends on the flag: with no run active it exits with code 0 and tells the page
// nothing, otherwise it asks the page and stays. Every other id, even an unknown one, is passed to
// the page as a JSON string.
TEST(MenuEvents, ChoiceTable) {
  using Event = FakeShell::Event;
  struct Case {
    const char* id;
    bool flag;
    std::optional<int> exit;
    std::vector<Event> events;
  } cases[] = {
      {"open_settings", false, std::nullopt, {{"menu-event", "\"open_settings\""}}},
      {"view_library", true, std::nullopt, {{"menu-event", "\"view_library\""}}},
      {"help_diagnostics", false, std::nullopt, {{"menu-event", "\"help_diagnostics\""}}},
      {"no_such_item", false, std::nullopt, {{"menu-event", "\"no_such_item\""}}},
      {"app_quit", false, 0, {}},
      {"app_quit", true, std::nullopt, {{"confirm-quit", "null"}}},
  };
  for (const auto& c : cases) {
    // A fresh application for each row, so that events of earlier rows are not counted.
    QuitFixture f;
    f.flag->value = c.flag;
    EXPECT_EQ(f.choose(c.id), c.exit) << c.id << " flag " << c.flag;
    EXPECT_EQ(f.shell.events(), c.events) << c.id << " flag " << c.flag;
  }
}

TEST(MenuEvents, QuitTwiceWhileRunAsksTwiceAndKeepsRunning) {
  QuitFixture f;
  f.flag->value = true;
  EXPECT_EQ(f.choose("app_quit"), std::nullopt);
  EXPECT_EQ(f.choose("app_quit"), std::nullopt);
  // The second choice is not swallowed while the first question is still open; each one sends its
  // own event.
  EXPECT_EQ(f.shell.events().size(), 2u);
  // Once the run is over, the same choice quits at once.
  f.flag->value = false;
  EXPECT_EQ(f.choose("app_quit"), 0);
  // Quitting outright sends no further question, so the count stays at two.
  EXPECT_EQ(f.shell.events().size(), 2u);
}

TEST(WindowClose, HeldBackOnlyWhileRunActive) {
  QuitFixture f;
  EXPECT_EQ(shell::handle_window_event(f.app, WindowEvent::CloseRequested), CloseDecision::Proceed);
  EXPECT_TRUE(f.shell.events().empty());

  // From here on a close request is held back, and the page is asked the same question as for the
  // quit item.
  f.flag->value = true;
  EXPECT_EQ(shell::handle_window_event(f.app, WindowEvent::CloseRequested),
            CloseDecision::KeepOpen);
  EXPECT_EQ(f.shell.events(), (std::vector<shell::FakeShell::Event>{{"confirm-quit", "null"}}));
  // Other window events are the shell's own business.
  EXPECT_EQ(shell::handle_window_event(f.app, WindowEvent::Other), CloseDecision::Proceed);
  // The flag is still set at this point, so it was the kind of event that let it through without a
  // question.
  EXPECT_EQ(f.shell.events().size(), 1u);

  f.flag->value = false;
  EXPECT_EQ(shell::handle_window_event(f.app, WindowEvent::CloseRequested), CloseDecision::Proceed);
  EXPECT_EQ(f.shell.events().size(), 1u);
}

// A missing flag counts as no active run. Holding the window open here would leave the user unable
// to close it.
TEST(WindowClose, WithoutTheFlagRegisteredTheWindowCloses) {
  AppHandle app{AppPaths{}};
  shell::FakeShell shell;
  shell.attach(app);
  EXPECT_EQ(shell::handle_window_event(app, WindowEvent::CloseRequested), CloseDecision::Proceed);
  EXPECT_TRUE(shell.events().empty());
}
