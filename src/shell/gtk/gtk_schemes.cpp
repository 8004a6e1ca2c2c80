// The page's own scheme, served from the embedded assets, and the asset scheme, which serves
// local files inside the asset scope.

#include <libsoup/soup.h>

#include <system_error>

#include "core/log.h"
#include "shell/gtk/gtk_shell_impl.h"

namespace quillmar::shell {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::shell";

// WebKit does not take over the GError, so it is freed here. The request counts as answered
// afterwards and must not be finished again.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers with status 200, so failures must go through finish_error instead. The response takes
// its own reference to the stream; the caller still releases the one it holds.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
            std::string_view content_type,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is served as "/", the root of the assets.
  auto served = impl->assets.serve(path && *path ? path : "/");
  if (!served) {
    LOG_ERROR(kTarget, "serving {}: {}", path ? path : "", served.error().chain());
    finish_error(request, G_IO_ERROR_NOT_FOUND, served.error().outermost());
    return;
  }
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The pointer is taken after the move, since a short string keeps its characters
  // inside the object itself. The lambda deletes the string when the last reference to the bytes
  // goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), served->content_type,
         served->headers);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves a local file in three steps: decode the URL path, resolve it against the scope, then open
// the resolved path as a stream, so a large file is not loaded whole.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto requested = asset_path_from_url_path(raw ? raw : "");
  // A path that cannot be decoded and one the scope rejects end in the same error branch, and both
  // reach the page as "permission denied".
  auto file = requested ? impl->scope.resolve(*requested)
                        : Result<std::filesystem::path>(tl::unexpect, requested.error());
  if (!file) {
    LOG_DEBUG(kTarget, "asset request refused: {}", file.error().chain());
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, file.error().outermost());
    return;
  }
  std::error_code ec;
  // The error_code overload does not throw, which matters because an exception must not pass
  // through WebKit's C code.
  auto size = std::filesystem::file_size(*file, ec);
  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* error = nullptr;
  // When the size could not be read, the open is skipped and `error` stays null, so the message
  // below comes from `ec` instead.
  GFileInputStream* stream = ec ? nullptr : g_file_read(gfile, nullptr, &error);
  g_object_unref(gfile);
  if (!stream) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, error ? error->message : ec.message());
    if (error) g_error_free(error);
    return;
  }
  // The page reads these through fetch() as well as <img>, from its own origin.
  finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size),
         content_type_for(file->string()),
         {{"Access-Control-Allow-Origin", std::string(app_config::kAppOrigin)},
          {"Cache-Control", "no-cache"}});
  g_object_unref(stream);
}

}  // namespace

// Runs from the Impl constructor, before a web view exists, so the schemes are known at the first
// load. `impl` is passed as a raw pointer without a destroy callback and must outlive the
// requests.
void register_schemes(GtkShell::Impl& impl) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  std::string app_scheme(app_config::kAppScheme), asset_scheme(app_config::kAssetScheme);
  webkit_web_context_register_uri_scheme(impl.context, app_scheme.c_str(), on_app_request, &impl,
                                         nullptr);
  // "Secure" lets pages of the scheme count as a secure context; "CORS enabled" lets fetch() reach
  // it from another origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme.c_str());
  // Without the FileAccess plug-in the asset scheme gets no handler at all.
  if (impl.has(ShellPlugin::FileAccess)) {
    webkit_web_context_register_uri_scheme(impl.context, asset_scheme.c_str(), on_asset_request,
                                           &impl, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());
  }
}

}  // namespace quillmar::shell
