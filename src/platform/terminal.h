#pragma once
// Whether the program's output goes to a person at a terminal.

namespace quillmar::platform {

// Standard error is a terminal (not a file, a pipe or /dev/null).
bool stderr_is_terminal();

}  // namespace quillmar::platform
