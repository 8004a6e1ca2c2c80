#include "platform/trash.h"

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/file_io.h"

namespace quillmar::platform {

Status move_to_trash(const std::string& path) {
  char* canonical = ::realpath(path.c_str(), nullptr);
  if (!canonical) return fail(os_error_text(errno));
  GFile* file = g_file_new_for_path(canonical);
  std::free(canonical);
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
