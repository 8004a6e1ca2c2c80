// The application menu as a GTK menu bar above the web view. Own items go to the menu-event
// handler; standard items run their native action. Standard edit items show their usual keys
// without taking them, so the page keeps receiving Ctrl+C, Ctrl+A and the like.

#include <fmt/format.h>

#include "shell/gtk/gtk_shell_impl.h"

namespace quillmar::shell {

namespace {

// Carried by one menu item as its signal data. It holds its own copy of the id, so it does not
// depend on the Menu passed to install_menu still being alive when the item is clicked.
struct OwnItem {
  GtkShell::Impl* impl;
  std::string id;
};

// The handler is an empty std::function when the builder was given none, and calling that would
// throw, so the click is then ignored.
void on_own_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<OwnItem*>(data);
  if (item->impl->handlers.menu_event) item->impl->handlers.menu_event(item->impl->app, item->id);
}

struct StandardAction {
  GtkShell::Impl* impl;
  StandardItem item;
  std::string copyright;
};

// The dialog is shown without a nested loop, so this returns at once and the "response" signal
// destroys the dialog later.
void show_about(GtkShell::Impl& impl, const std::string& copyright) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), impl.config.product_name.c_str());
  gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(about), copyright.c_str());
  if (GdkPixbuf* logo = app_icon(128)) {
    gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), logo);
    // The dialog took its own reference to the logo, so the one from app_icon is released here.
    g_object_unref(logo);
  }
  gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(impl.window));
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

// The handler shared by the standard items; the StandardAction behind `data` tells them apart.
void on_standard_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<StandardAction*>(data);
  GtkShell::Impl& impl = *a->impl;
  GtkWindow* window = GTK_WINDOW(impl.window);
  // Editing commands go to the web view, which applies them to whatever is focused or selected in
  // the page. The view pointer goes null once the window is destroyed.
  auto edit = [&](const char* command) {
    if (impl.view) webkit_web_view_execute_editing_command(impl.view, command);
  };
  // The state is read afresh at each click instead of being remembered, because the window manager
  // can also maximize or restore the window. A window that is not realized has no GdkWindow yet;
  // its state then counts as 0, so Maximize maximizes.
  GdkWindow* gdk = impl.window ? gtk_widget_get_window(impl.window) : nullptr;
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (a->item) {
    case StandardItem::About:
      show_about(impl, a->copyright);
      break;
    case StandardItem::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItem::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItem::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItem::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::Minimize:
      gtk_window_iconify(window);
      break;
    case StandardItem::Maximize:
      if (state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case StandardItem::Fullscreen:
      if (state & GDK_WINDOW_STATE_FULLSCREEN)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
  }
}

// The keys a standard item shows (display only).
const char* standard_keys(StandardItem item) {
  switch (item) {
    case StandardItem::Undo:
      return "<Primary>z";
    case StandardItem::Redo:
      return "<Primary><Shift>z";
    case StandardItem::Cut:
      return "<Primary>x";
    case StandardItem::Copy:
      return "<Primary>c";
    case StandardItem::Paste:
      return "<Primary>v";
    case StandardItem::SelectAll:
      return "<Primary>a";
    default:
      return nullptr;
  }
}

// Connects the callback and hands `data` over to the connection: GLib runs the lambda when the
// closure goes away, at the latest with the widget. The caller must not delete `data` or share it
// between items. T is deduced so that the delete uses the real type.
template <class T>
void attach_owned(GtkWidget* widget, T* data, const char* signal, GCallback callback) {
  g_signal_connect_data(
      widget, signal, callback, data, [](gpointer p, GClosure*) { delete static_cast<T*>(p); },
      GConnectFlags(0));
}

}  // namespace

// Works in two passes: the first turns entries into keys and can fail, the second builds the
// widgets. It needs create_window to have run, which makes the set-up hook the earliest place to
// call it.
Status GtkShell::install_menu(const Menu& menu) {
  Impl& impl = *impl_;
  if (!impl.window || !impl.layout) return fail("the window \"main\" does not exist");
  if (impl.menubar) return fail("the menu is already installed");

  // Parse every accelerator first: one bad entry fails the whole menu before anything shows.
  struct Key {
    // Key 0 stands for "no accelerator" in both passes.
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
  };
  std::vector<std::vector<Key>> keys;
  for (const auto& sub : menu.submenus) {
    auto& row = keys.emplace_back();
    for (const auto& e : sub.entries) {
      Key k;
      if (e.kind == MenuEntryKind::Own && !e.accelerator.empty()) {
        std::string accel = QTRY(with_context(gtk_accelerator(e.accelerator), "menu item " + e.id));
        gtk_accelerator_parse(accel.c_str(), &k.key, &k.mods);
        // gtk_accelerator_parse reports failure by setting the key to 0, not through a return
        // value.
        if (k.key == 0)
          return fail(
              fmt::format("menu item {}: accelerator {} is not a key", e.id, e.accelerator));
      } else if (e.kind == MenuEntryKind::Standard && standard_keys(e.standard)) {
        gtk_accelerator_parse(standard_keys(e.standard), &k.key, &k.mods);
      }
      // Pushed for separators and entries without a key too, so that keys[s][i] in the second pass
      // belongs to sub.entries[i].
      row.push_back(k);
    }
  }

  GtkWidget* bar = gtk_menu_bar_new();
  for (size_t s = 0; s < menu.submenus.size(); ++s) {
    const Submenu& sub = menu.submenus[s];
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    GtkWidget* popup = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(popup), impl.accel);
    for (size_t i = 0; i < sub.entries.size(); ++i) {
      const MenuEntry& e = sub.entries[i];
      const Key& k = keys[s][i];
      GtkWidget* item = nullptr;
      switch (e.kind) {
        case MenuEntryKind::Separator:
          item = gtk_separator_menu_item_new();
          break;
        case MenuEntryKind::Own:
          item = gtk_menu_item_new_with_label(e.label.c_str());
          gtk_widget_set_sensitive(item, e.enabled);
          attach_owned(item, new OwnItem{&impl, e.id}, "activate", G_CALLBACK(on_own_activate));
          // Registering in the window's accelerator group makes the key work while the menu is
          // closed, and GTK_ACCEL_VISIBLE also prints it beside the label.
          if (k.key)
            gtk_widget_add_accelerator(item, "activate", impl.accel, k.key, k.mods,
                                       GTK_ACCEL_VISIBLE);
          break;
        case MenuEntryKind::Standard:
          item = gtk_menu_item_new_with_label(e.label.c_str());
          attach_owned(item, new StandardAction{&impl, e.standard, menu.about.copyright},
                       "activate", G_CALLBACK(on_standard_activate));
          // Sets just the text on the item's label and leaves the accelerator group alone. For
          // Undo, "<Primary>z" was parsed to the key z with Control, which is shown here while the
          // keystroke still reaches the page.
          if (k.key)
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), k.key,
                                      k.mods);
          break;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), popup);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // Packed at the start with no expansion, so the bar keeps its natural height above the web view,
  // which create_window packed at the end.
  gtk_box_pack_start(GTK_BOX(impl.layout), bar, FALSE, FALSE, 0);
  // run() has shown the window before the set-up hook runs, so widgets added from there must be
  // shown explicitly.
  gtk_widget_show_all(bar);
  impl.menubar = bar;
  return {};
}

}  // namespace quillmar::shell
