// Native dialogs for the page: open/save/folder pickers, alert and confirm, and handing links
// to the system's default handler.

#include <filesystem>

#include "core/log.h"
#include "shell/gtk/gtk_shell_impl.h"

namespace quillmar::shell {

namespace {

// Carries a picker's state from pick to on_pick_response. It lives on the heap because pick
// returns before the user answers; the response handler deletes it and releases the chooser.
struct PickRequest {
  GtkFileChooserNative* chooser;
  bool multiple;
  BridgeHost::Picked done;
};

// A missing option and one of the wrong type both give an empty string, so odd input from the page
// does not throw here.
std::string string_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "jpg" matches "*.jpg" and "*.JPG" alike.
std::string any_case_pattern(const std::string& ext) {
  // Both cases go into a bracket set because glob patterns distinguish case: "mp4" becomes
  // "*.[mM][pP]4", with the digit copied as it is.
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, string_option(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) {
          std::string s = e.get<std::string>();
          // "*" is passed on as it stands, since any_case_pattern would turn it into "*.*" and
          // hide names without a dot.
          gtk_file_filter_add_pattern(filter, s == "*" ? "*" : any_case_pattern(s).c_str());
        }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<PickRequest*>(data);
  // Stays null unless the user accepts, which is how the page learns of a cancel.
  Json picked = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (req->multiple) {
      picked = Json::array();
      // The list and its strings belong to the caller; the JSON value copies each name before it
      // is freed.
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) {
        picked.push_back(static_cast<char*>(n->data));
        g_free(n->data);
      }
      g_slist_free(names);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      picked = name;
      g_free(name);
    }
  }
  // The callback runs before the clean-up because it is stored in the request that is deleted
  // below.
  req->done(std::move(picked));
  g_object_unref(req->chooser);
  delete req;
}

void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  // The answer must be set before the dialog is closed, because closing lets the page's script
  // continue with it. Any response other than OK, such as closing the window, counts as not
  // confirmed.
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(dialog);
  // Gives back the reference that on_script_dialog took when it connected this handler.
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace

// Shows the picker and returns at once; `done` is called later from on_pick_response. Without the
// dialog plug-in, `done` gets the error before pick returns.
void GtkShell::Impl::pick(const Json& options, bool save, Picked done) {
  if (!has(ShellPlugin::Dialogs)) {
    done(fail("the dialog plug-in is not registered"));
    return;
  }
  // A save picker ignores "directory" and "multiple", so it yields one path or null.
  bool directory = !save && bool_option(options, "directory");
  bool multiple = !save && bool_option(options, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = string_option(options, "title");
  if (title.empty()) title = save ? "Save" : directory ? "Choose a folder" : "Open";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  // The response handler reads file names, not URIs, so the choice is limited to files that have a
  // local path.
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  std::filesystem::path start = string_option(options, "defaultPath");
  std::error_code ec;
  if (!start.empty()) {
    // An existing folder is simply opened. Otherwise a save of "/home/u/a.jpg" opens /home/u and
    // proposes the name a.jpg, which need not exist yet, while an open picker preselects the file
    // itself.
    if (std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(fc, start.c_str());
    } else if (save) {
      if (start.has_parent_path())
        gtk_file_chooser_set_current_folder(fc, start.parent_path().c_str());
      gtk_file_chooser_set_current_name(fc, start.filename().c_str());
    } else {
      gtk_file_chooser_set_filename(fc, start.c_str());
    }
  }
  add_filters(fc, options);
  // From here on the request owns the callback; `done` has been moved from and must not be used
  // again in this function.
  auto* req = new PickRequest{chooser, multiple, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), req);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status GtkShell::Impl::open_with_system(std::string_view url) {
  if (!has(ShellPlugin::Opener)) return fail("the opener plug-in is not registered");
  GError* error = nullptr;
  // GIO needs a NUL-terminated string, which a string_view does not guarantee.
  std::string uri(url);
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return fail("failed to open " + uri + ": " + message);
  }
  return {};
}

// Shows the page's alert and confirm boxes as GTK dialogs. FALSE leaves the other kinds, such as
// prompt, to WebKit's own handling, and TRUE tells it that this one is dealt with here.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's message is passed as an argument to "%s", so a percent sign in it is shown and not
  // read as a format directive.
  GtkWidget* widget = gtk_message_dialog_new(GTK_WINDOW(impl->window), GTK_DIALOG_MODAL,
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(widget), impl->config.product_name.c_str());
  // The extra reference keeps the script dialog alive after this handler returns, so that the
  // answer can be given later.
  g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response),
                   webkit_script_dialog_ref(dialog));
  gtk_widget_show(widget);
  return TRUE;
}

}  // namespace quillmar::shell
