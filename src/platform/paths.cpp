/*
 * Works out the application's folders from the environment, falling back to the home folder and
 * then to the user database. The data and cache folders are only computed, while asking for the
 * private temporary folder also creates it and sets its mode.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/app_config.h"

namespace quillmar::platform {

static_assert(app_config::kIdentifier == kIdentifier, "one identifier names the data folders");

namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset. The result is empty when the user database gives no folder
// either.
fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdg_or(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  fs::path home = home_dir();
  // Joining onto an empty home would give a relative path such as ".cache", which depends on the
  // working directory.
  if (home.empty()) return {};
  return home / fallback_under_home;
}

}  // namespace

fs::path app_data_dir() {
  fs::path base = xdg_or("XDG_DATA_HOME", ".local/share");
  return base.empty() ? base : base / kIdentifier;
}

fs::path app_cache_dir() {
  fs::path base = xdg_or("XDG_CACHE_HOME", ".cache");
  return base.empty() ? base : base / kIdentifier;
}

fs::path program_dir() {
  std::error_code ec;
  // This link names the running executable whatever the working directory or the way it was
  // started.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

fs::path private_temp_dir() {
  fs::path base;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v == '/')
    base = fs::path(v) / kIdentifier;
  else
    base = app_cache_dir() / "tmp";
  if (base.empty()) return base;
  std::error_code ec;
  // The mode is set on a folder that already existed too, not just on a new one.
  fs::create_directories(base, ec);
  ::chmod(base.c_str(), 0700);
  return base;
}

AppPaths default_app_paths() {
  return AppPaths{app_data_dir(), app_cache_dir(), program_dir(), private_temp_dir()};
}

}  // namespace quillmar::platform
