// Test hook for the start-up smoke test, active only when QUILLMAR_TEST_SCREENSHOT names a PNG
// file (QUILLMAR_TEST_ASSET may name a file inside the asset scope to probe). Once the page has
// loaded and a command call has been answered through the bridge, it waits for the page to render,
// writes a screenshot, prints what it saw on standard output
// ("smoke: …" lines) and closes the window through the normal close path.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "shell/gtk/gtk_shell_impl.h"

namespace quillmar::shell {

namespace {

constexpr guint kGiveUpSeconds = 60;

// Close enough to the launch: static objects are made before main runs.
const auto g_launched = std::chrono::system_clock::now();

long long ms_since_launch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() -
                                                               g_launched)
      .count();
}

double launch_epoch_ms() {
  return std::chrono::duration<double, std::milli>(g_launched.time_since_epoch()).count();
}

// Waits for the mount element to fill (at most a few seconds of frames), then reports what
// the page can do: storage, fetch of its own files, the security policy against an inline
// script, and the asset scheme for a file inside the scope (`insideAsset`, when given) and
// one outside it.
constexpr const char* kPageReport = R"JS(
const root = document.getElementById("root");
for (let i = 0; i < 300; i++) {
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  if (i >= 3 && root && root.childElementCount > 0 && document.readyState === "complete") break;
}
let storage;
try {
  localStorage.setItem("vantal-local.smoke", "1");
  storage = localStorage.getItem("vantal-local.smoke") === "1";
  localStorage.removeItem("vantal-local.smoke");
} catch (e) { storage = String(e); }
let fetchStatus;
try { fetchStatus = (await fetch("/index.html")).status; } catch (e) { fetchStatus = String(e); }
const inline = document.createElement("script");
inline.textContent = "window.__smokeInline = true;";
document.head.appendChild(inline);
const bridge = window.__QUILLMAR__;
const fetchAsset = async (path) => {
  try {
    const r = await fetch(bridge.assetUrl(path));
    return r.ok ? "ok " + (await r.arrayBuffer()).byteLength : "status " + r.status;
  } catch (e) { return "refused"; }
};
const imageAsset = (path) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve("loaded " + img.naturalWidth + "x" + img.naturalHeight);
  img.onerror = () => resolve("error");
  img.src = bridge.assetUrl(path);
});
const report = {
  url: location.href, origin: location.origin, secure: window.isSecureContext, title: document.title,
  localStorage: storage, fetchIndex: fetchStatus, inlineScriptBlocked: window.__smokeInline !== true,
  assetOutsideFetch: bridge ? await fetchAsset("/etc/hostname") : "no bridge",
};
if (bridge && insideAsset) {
  report.assetInsideFetch = await fetchAsset(insideAsset);
  report.assetInsideImage = await imageAsset(insideAsset);
}
// When the first screen painted, counted from the launch of the program.
const firstPaint = performance.getEntriesByType("paint").find((p) => p.name === "first-contentful-paint");
report.pageStartMs = Math.round(performance.timeOrigin - launchedAt);
report.firstScreenMs = firstPaint ? Math.round(performance.timeOrigin + firstPaint.startTime - launchedAt) : null;
report.text = (document.body ? document.body.innerText : "").replace(/\s+/g, " ").slice(0, 300);
return JSON.stringify(report);
)JS";

void say(const std::string& line) {
  std::printf("smoke: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

std::unique_ptr<SmokeHook> SmokeHook::from_env(GtkShell::Impl& impl) {
  const char* png = std::getenv("QUILLMAR_TEST_SCREENSHOT");
  if (!png || !*png) return nullptr;
  std::unique_ptr<SmokeHook> hook(new SmokeHook(impl, png));
  g_timeout_add_seconds(
      kGiveUpSeconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<SmokeHook*>(data);
        if (self->started_) return G_SOURCE_REMOVE;
        say(self->loaded_ ? "the page answered no command call; giving up"
                          : "the page never loaded; giving up");
        self->impl_.request_exit(3, false);
        return G_SOURCE_REMOVE;
      },
      hook.get());
  return hook;
}

void SmokeHook::setup_done() {
  say("set-up done " + std::to_string(ms_since_launch()) + " ms after launch");
}

void SmokeHook::page_loaded() {
  if (!loaded_) say("page loaded " + std::to_string(ms_since_launch()) + " ms after launch");
  loaded_ = true;
  maybe_start();
}

void SmokeHook::command_answered(bool ok) {
  if (answered_ok_ + answered_failed_ == 0)
    say("first command answered " + std::to_string(ms_since_launch()) + " ms after launch");
  (ok ? answered_ok_ : answered_failed_)++;
  maybe_start();
}

void SmokeHook::maybe_start() {
  if (started_ || !loaded_ || answered_ok_ + answered_failed_ == 0 || !impl_.view) return;
  started_ = true;
  const char* inside = std::getenv("QUILLMAR_TEST_ASSET");
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "insideAsset", g_variant_new_string(inside ? inside : ""));
  g_variant_builder_add(&args, "{sv}", "launchedAt", g_variant_new_double(launch_epoch_ms()));
  webkit_web_view_call_async_javascript_function(impl_.view, kPageReport, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, on_page_ready, this);
}

void SmokeHook::on_page_ready(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<SmokeHook*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    say(std::string("page ") + (text ? text : "?"));
    g_free(text);
    g_object_unref(value);
  } else {
    say(std::string("page report failed: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
  }
  self->capture();
}

void SmokeHook::capture() {
  if (!impl_.view) return;
  webkit_web_view_get_snapshot(impl_.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, this);
}

void SmokeHook::on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<SmokeHook*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  int code = 0;
  if (!surface) {
    say(std::string("snapshot failed: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    code = 4;
  } else {
    cairo_status_t st = cairo_surface_write_to_png(surface, self->png_.c_str());
    say("screenshot " + self->png_ + " " + std::to_string(cairo_image_surface_get_width(surface)) +
        "x" + std::to_string(cairo_image_surface_get_height(surface)) +
        (st == CAIRO_STATUS_SUCCESS ? ""
                                    : std::string(" write failed: ") + cairo_status_to_string(st)));
    if (st != CAIRO_STATUS_SUCCESS) code = 4;
    cairo_surface_destroy(surface);
  }
  say("commands answered ok=" + std::to_string(self->answered_ok_) +
      " failed=" + std::to_string(self->answered_failed_));
  if (code != 0) {
    self->impl_.request_exit(code, false);
    return;
  }
  // The ordinary close: through the window-close handler, then the end of the loop.
  say("closing the window");
  if (self->impl_.window) gtk_window_close(GTK_WINDOW(self->impl_.window));
}

}  // namespace quillmar::shell
