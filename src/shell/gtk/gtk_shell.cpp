/*
 * Builds the desktop shell, runs its event loop and carries calls between the page and the
 * application. The builder collects handlers and plug-in bits; build() checks them, starts GTK and
 * creates the web context, and run() then creates the window, starts the load, calls the set-up
 * hook and blocks in the main loop. A page call arrives as a script message, goes through the
 * bridge and is answered by a task on the main thread; events for the page take the same hop in
 * the other direction. The loop is ended through request_exit, where the first request decides the
 * exit code. The window and view pointers turn null when the window is destroyed, so tasks that
 * run later have to test them.
 */
#include "shell/gtk/gtk_shell.h"

#include <cstdio>

#include "core/log.h"
#include "platform/gpu_renderer.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/main_thread.h"

namespace quillmar::shell {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::shell";
// The signal detail in the Impl constructor spells this name out again. The two must stay equal,
// or messages from the page reach no callback.
constexpr const char* kHandlerName = "quillmar";

// substr clamps the length, so a string shorter than the prefix just compares unequal: "abo" does
// not start with "about:".
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// One page call waiting for its answer. Answered at most once, on the main thread; a call
// dropped unanswered is rejected so the page's promise never hangs.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  bool answered = false;

  // Later calls do nothing, which lets the deleter in hold_reply call this without checking
  // whether an answer was already given.
  void answer(const std::string& envelope) {
    if (answered) return;
    answered = true;
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Takes its own references to the reply and the script context, because the signal's arguments are
// guaranteed only during the callback. The last shared_ptr may be dropped on another thread, so
// the deleter posts the fallback answer and the releases to the main thread. The answer comes
// first there, as it still uses both objects.
std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  return std::shared_ptr<PendingReply>(p, [](PendingReply* p) {
    gtk::post_to_main([p] {
      p->answer(bridge_error("the call ended without an answer"));
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->context);
      delete p;
    });
  });
}

// Returning TRUE tells WebKit that the reply is being handled, even if the answer comes after this
// function has returned.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto pending = hold_reply(reply, message);
  const char* page = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  // The call is accepted when the view's current address begins with the application origin and
  // the message is a string. Anything else is answered with an error at once and does not reach
  // the bridge or the smoke hook's counts.
  if (!page || !starts_with(page, app_config::kAppOrigin) || !jsc_value_is_string(message)) {
    pending->answer(bridge_error("bridge calls are only accepted from the application page"));
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  std::string body = text ? text : "";
  g_free(text);
  // The callback keeps `pending` alive for as long as the bridge holds it. If the bridge drops it
  // unused, the deleter rejects the call.
  impl->bridge->handle(body, [pending, impl](const std::string& envelope) {
    gtk::post_to_main([pending, impl, envelope] {
      // Read before answer(), which sets the flag; otherwise no call would be counted. An envelope
      // beginning {"ok":true counts as a success, any other as a failure.
      bool first = !pending->answered;
      pending->answer(envelope);
      if (first && impl->smoke)
        impl->smoke->command_answered(starts_with(envelope, "{\"ok\":true"));
    });
  });
  return TRUE;
}

// TRUE stops GTK from destroying the window, so KeepOpen maps to TRUE. With no handler attached
// the window closes.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (!impl->handlers.window_event) return FALSE;
  return impl->handlers.window_event(impl->app, WindowEvent::CloseRequested) ==
         CloseDecision::KeepOpen;
}

// The pointers are cleared first, so tasks still queued for the page see a null view and ~Impl
// does not destroy the window a second time. Closing the window ends the loop with code 0, unless
// an earlier request has already set another result.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  impl->request_exit(0, false);
}

// On a software-only GL stack (Xvfb, most VMs) accelerated compositing buys nothing and costs
// the first screen a GL set-up in the web process plus a slower frame path; there the page is
// painted without it. A machine with a card keeps WebKit's own choice.
void apply_acceleration_policy(WebKitSettings* settings) {
  if (platform::hardware_renderer_available()) return;
  LOG_DEBUG(kTarget, "no hardware renderer: drawing the page without accelerated compositing");
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// FALSE leaves the decision to WebKit, which goes on with the load; TRUE means it was settled
// here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // This must come before the cast below: a response decision is a different type and carries no
  // navigation action.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = uri_c ? uri_c : "";
  // The request is ignored whether or not the link could be handed to the system, so no second
  // window opens in either case.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window: web, mail and phone links go to the system instead.
    if (impl->has(ShellPlugin::Opener) && is_external_link(uri)) {
      if (auto opened = impl->open_with_system(uri); !opened)
        LOG_WARN(kTarget, "opening {} failed: {}", uri, opened.error().chain());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The window shows the application page only.
  if (starts_with(uri, std::string(app_config::kAppScheme) + ":") || starts_with(uri, "about:"))
    return FALSE;
  LOG_DEBUG(kTarget, "navigation to {} refused", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The earlier load stages (started, redirected, committed) are of no interest here; the smoke hook
// waits for the finished one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (event == WEBKIT_LOAD_FINISHED && impl->smoke) impl->smoke->page_loaded();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  LOG_ERROR(kTarget, "the web view's process ended ({})",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
}

}  // namespace

// Members are initialized in the order the class declares them, not the order written here.
// `assets` reads config and `scope` reads app, so both must stay declared after those two.
GtkShell::Impl::Impl(AppHandle app_, app_config::AppConfig config_, ShellHandlers handlers_,
                     unsigned plugins_, const web_assets::AssetTable& table)
    : app(std::move(app_)),
      config(std::move(config_)),
      handlers(std::move(handlers_)),
      plugins(plugins_),
      assets(table, config.content_security_policy),
      scope({app.paths().data_dir, app.paths().cache_dir}) {
  // The web view keeps its own storage (local storage, caches) in the application's folders.
  const auto& paths = app.paths();
  // If either folder is unknown, the storage is kept in memory and is lost when the program ends.
  WebKitWebsiteDataManager* data_manager =
      paths.data_dir.empty() || paths.cache_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new(
                "base-data-directory", (paths.data_dir / kWebViewStorageFolder).c_str(),
                "base-cache-directory", (paths.cache_dir / kWebViewStorageFolder).c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(*this);

  content = webkit_user_content_manager_new();
  // The null world name means the page's own script world, so the page's scripts can reach the
  // handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quillmar",
                   G_CALLBACK(on_script_message), this);
  std::string page_pattern = std::string(app_config::kAppOrigin) + "/*";
  const char* allow[] = {page_pattern.c_str(), nullptr};
  // Injected at document start, so the bridge object exists before the page's own scripts run. The
  // allow list limits it to addresses under the application origin, and it goes into the top frame
  // but not into iframes.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(config).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  bridge = std::make_unique<Bridge>(app, config, *this, handlers.command);
  smoke = SmokeHook::from_env(*this);
}

// The window goes first, because the view inside it still uses the content manager and the
// context. Destroying it runs on_destroy, which clears `window` and `view`. The layout, menu bar
// and accelerator group belong to the window and need no release of their own.
GtkShell::Impl::~Impl() {
  if (window) gtk_widget_destroy(window);
  if (content) g_object_unref(content);
  if (context) g_object_unref(context);
}

void GtkShell::Impl::create_window() {
  // Not checked for null here, as build() refuses a configuration without this window.
  const app_config::WindowConfig* w = config.window("main");
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), w->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w->width, w->height);
  GdkGeometry hints{};
  hints.min_width = w->min_width;
  hints.min_height = w->min_height;
  // GDK_HINT_MIN_SIZE marks the two minimum fields as the ones that count; the zeros in the rest
  // are ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), w->resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), w->decorations);
  if (GdkPixbuf* icon = app_icon(256)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  // The window now holds the group, so `accel` is a borrowed pointer that install_menu can use
  // while the window lives.
  g_object_unref(accel);

  layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);
  // Given at construction, so the view never starts out composited where it will not stay so.
  WebKitSettings* settings = webkit_settings_new();
  apply_acceleration_policy(settings);
  view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view shares this settings object, so changes made after its construction still take
  // effect.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (smoke) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_object_unref(settings);  // the view holds its own reference
  // Expands and fills, so the view takes all the height that the menu bar leaves.
  gtk_box_pack_end(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  connect_web_view_signals();
}

void GtkShell::Impl::connect_web_view_signals() {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Without the Dialogs plug-in, WebKit shows its own script dialogs.
  if (has(ShellPlugin::Dialogs))
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

// The first request wins. After restart() has set {0, true}, the {0, false} that a closing window
// sends later is dropped, so the restart is kept.
void GtkShell::Impl::request_exit(int code, bool restart) {
  // Runs inside the loop, so a request made before the loop starts still ends it.
  gtk::post_to_main([this, code, restart] {
    if (loop_ended) return;
    loop_ended = true;
    loop_exit = {code, restart};
    gtk_main_quit();
  });
}

// The bridge's way to exit, ignored unless the Process plug-in is on. GtkShell::exit_loop has no
// such condition.
void GtkShell::Impl::exit_process(int code) {
  if (!has(ShellPlugin::Process)) return;
  request_exit(code, false);
}

// Each plug-in is one bit at its enum position, and Impl::has tests the same bit. FileAccess (0)
// and Opener (2) together give 1 | 4 = 5; adding one twice changes nothing.
GtkShellBuilder& GtkShellBuilder::plugin(ShellPlugin p) {
  plugins_ |= 1u << static_cast<unsigned>(p);
  return *this;
}
// Like the other setters here, this replaces an earlier handler; it does not add a second one.
GtkShellBuilder& GtkShellBuilder::on_menu_event(
    std::function<void(AppHandle&, std::string_view)> handler) {
  handlers_.menu_event = std::move(handler);
  return *this;
}
GtkShellBuilder& GtkShellBuilder::on_window_event(
    std::function<CloseDecision(AppHandle&, WindowEvent)> handler) {
  handlers_.window_event = std::move(handler);
  return *this;
}
GtkShellBuilder& GtkShellBuilder::on_command(CommandHandler handler) {
  handlers_.command = std::move(handler);
  return *this;
}
GtkShellBuilder& GtkShellBuilder::setup(std::function<void(AppHandle&, Shell*)> hook) {
  handlers_.setup = std::move(hook);
  return *this;
}

// The configuration is checked before GTK is touched, so those errors are reported even without a
// display.
Result<std::unique_ptr<GtkShell>> GtkShellBuilder::build(AppHandle app,
                                                         app_config::AppConfig config,
                                                         const web_assets::AssetTable& assets) {
  if (!config.window("main")) return fail("the configuration has no window \"main\"");
  if (!handlers_.command) return fail("no command handler attached");
  // Set before GTK starts, which derives the window class from the program name.
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  // Unlike gtk_init, this returns FALSE when there is no display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  auto impl = std::make_unique<GtkShell::Impl>(app, std::move(config), handlers_, plugins_, assets);
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  GtkShell* raw = shell.get();
  // The sink keeps a raw pointer to the shell, which is why ~GtkShell has to remove it.
  app.set_event_sink([raw](std::string_view event, const std::string& payload) {
    raw->emit_to_page(event, payload);
  });
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() {
  impl_->app.set_event_sink(nullptr);
}

// Blocks until request_exit's task quits the loop, then returns the recorded code and restart
// flag; acting on the flag is left to the caller.
LoopExit GtkShell::run() {
  impl_->create_window();
  // The web process starts and the load begins while the window is shown and the set-up hook
  // runs. Nothing of the page is served and no command is answered before the hook ends: both
  // wait for the main loop.
  const app_config::WindowConfig* w = impl_->config.window("main");
  std::string url = std::string(app_config::kAppOrigin) + w->url;
  if (impl_->view) webkit_web_view_load_uri(impl_->view, url.c_str());
  gtk_widget_show_all(impl_->window);
  // Called after create_window, so the hook can install the menu on an existing window.
  if (impl_->handlers.setup) impl_->handlers.setup(impl_->app, this);
  if (impl_->smoke) impl_->smoke->setup_done();
  gtk_main();
  return impl_->loop_exit;
}

// The script text is built by the caller, then moved into a task that runs it on the main thread.
// Events that arrive after the window is gone are dropped, and no callback is given, so a script
// error is not reported back.
void GtkShell::emit_to_page(std::string_view event, const std::string& payload_json) {
  std::string script = event_script(event, payload_json);
  Impl* impl = impl_.get();
  gtk::post_to_main([impl, script = std::move(script)] {
    if (!impl->view) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkShell::exit_loop(int code) {
  impl_->request_exit(code, false);
}

// Does nothing without the Process plug-in.
void GtkShell::restart() {
  if (impl_->has(ShellPlugin::Process)) impl_->request_exit(0, true);
}

}  // namespace quillmar::shell
