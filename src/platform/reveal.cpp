/*
 * Asks the desktop to show a file and falls back to opening its folder. reveal_in_file_manager is
 * the entry point: it turns the path into a URI with file_uri and calls the two functions in
 * RevealTools, which system_reveal_tools fills with a blocking D-Bus call and a spawned opener.
 * The call can wait 3 seconds for its answer and the opener about 10, so a caller should expect to
 * block.
 */
#include "platform/reveal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/process.h"

extern char** environ;

namespace quillmar::platform {
namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::platform::reveal";

Status dbus_show_items(const std::string& uri) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string msg = err ? err->message : "no session bus";
    g_clear_error(&err);
    return fail("session bus: " + msg);
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // g_variant_new consumes the builder, and the call takes over the floating tuple, so neither is
  // freed here. The wait for an answer is limited to 3000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    std::string msg = err ? err->message : "no answer";
    g_clear_error(&err);
    return fail("FileManager1.ShowItems: " + msg);
  }
  g_variant_unref(reply);
  return {};
}

// Started detached from our pipes: the opener may hand the folder to a long-lived file manager
// that inherits its descriptors.
Status spawn_opener(const std::string& opener, const std::filesystem::path& folder) {
  auto program = find_on_path(opener);
  if (!program) return fail(fmt::format("cannot start {}: not found", opener));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string prog = program->string();
  std::string arg = folder.string();
  std::vector<char*> argv{prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(fmt::format("cannot start {}: {}", prog, std::strerror(rc)));

  // xdg-open ends once it has handed the folder over; wait a while for its verdict.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status))
        return fail(fmt::format("{} exited with status {}", opener, WEXITSTATUS(status)));
      return fail(fmt::format("{} ended by signal {}", opener, WTERMSIG(status)));
    }
    // No status can be had for this child, so the start itself counts as success.
    if (done < 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // After 100 waits of 100 ms, about 10 seconds, an opener still running counts as success. The
  // thread only reaps it later, so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

// The slash is let through so that the path keeps its separators in the URI.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
  std::string out = "file://";
  for (unsigned char c : absolute.string()) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

RevealTools system_reveal_tools(std::string opener) {
  // opener is captured by value because the function object outlives this call.
  return RevealTools{dbus_show_items, [opener](const std::filesystem::path& folder) {
                       return spawn_opener(opener, folder);
                     }};
}

Status reveal_in_file_manager(const std::filesystem::path& file, const RevealTools& tools) {
  if (!file.is_absolute()) return fail(fmt::format("not an absolute path: {}", file.string()));
  // Normalizing is purely textual, so symbolic links are not resolved: /a/./b/../c.txt becomes
  // /a/c.txt, and the fallback opens /a.
  auto shown = tools.show_items(file_uri(file.lexically_normal()));
  if (shown) return {};
  LOG_DEBUG(kLogTarget, "reveal: {}; opening the folder instead", shown.error().chain());
  return tools.open_folder(file.lexically_normal().parent_path());
}

}  // namespace quillmar::platform
