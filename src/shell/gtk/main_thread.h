#pragma once
// Hands work to the GTK main loop from any thread. The work always runs later, inside the
// loop, on the main thread (never synchronously on the caller's thread).

#include <functional>

namespace quillmar::shell::gtk {

void post_to_main(std::function<void()> fn);

}  // namespace quillmar::shell::gtk
