#include "platform/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace {

// The path made absolute with its folders resolved but not its last component, so that a
// symbolic link names the link itself. A path ending in "." or ".." is resolved whole.
Result<std::string> absolute_entry(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::filesystem::path p(trimmed);
  const std::string name = p.filename().string();
  std::string folder, entry;
  if (name.empty() || name == "." || name == ".." || trimmed == "/") {
    folder = trimmed;
  } else {
    folder = p.has_parent_path() ? p.parent_path().string() : ".";
    entry = name;
  }
  char* canonical = ::realpath(folder.c_str(), nullptr);
  if (!canonical) return fail(os_error_text(errno));
  std::string out = canonical;
  std::free(canonical);
  if (entry.empty()) return out;
  if (out.back() != '/') out += '/';
  out += entry;
  struct stat st {};
  if (::lstat(out.c_str(), &st) != 0) return fail(os_error_text(errno));
  return out;
}

}  // namespace

Status move_to_trash(const std::string& path) {
  auto absolute = absolute_entry(path);
  if (!absolute) return fail(std::move(absolute).error());
  GFile* file = g_file_new_for_path(absolute->c_str());
  GError* err = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (!ok) {
    std::string text = err ? err->message : "the file could not be moved to the trash";
    g_clear_error(&err);
    return fail(text);
  }
  return {};
}

}  // namespace quillmar::platform
