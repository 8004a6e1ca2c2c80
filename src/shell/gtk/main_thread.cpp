/*
 * Moves each task to the heap, because the GLib callback receives just one pointer; the source
 * fires once and its destroy notify then frees the task.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace quillmar::shell::gtk {

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillmar::shell::gtk
