#pragma once
// The one-time start-up step: shared state, database, secrets, background parts.

#include "core/app.h"

namespace quillmar {

class Shell;

// Runs the set-up steps in order. `shell` is null when the backend runs without a window
// (the test harness): the menu step is then skipped. Fatal stops abort the process.
void setup_app(AppHandle& app, Shell* shell);

// Writes the message and its cause to standard error and aborts at once.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause = {});

}  // namespace quillmar
