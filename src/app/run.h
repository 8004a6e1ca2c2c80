#pragma once

namespace quillmar::app {

// The program's run sequence: logging, the shell, the configuration, the event loop.
// The process ends inside the event loop.
[[noreturn]] void run();

}  // namespace quillmar::app
