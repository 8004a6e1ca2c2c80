#pragma once
// The command dispatcher: the page's one way into the backend.

#include <span>
#include <string_view>

#include "commands/command.h"

namespace quillmar {

enum class CommandMode { Async, Sync, Exit };

struct CommandEntry {
  std::string_view name;
  int subsystem;
  CommandMode mode;
  CommandBody body;     // null while the command's part of the system is not built
  bool params = true;   // false: the command takes no parameters and never reads its arguments
};

// Every command in registration order, grouped by owning subsystem.
std::span<const CommandEntry> command_table();
// Exact, byte-for-byte lookup; allocates nothing.
const CommandEntry* find_command(std::string_view name);

// Runs or starts the call. False when the name is not in the table: the call is released
// unanswered and the shell answers "Command <name> not found".
bool dispatch_command(CommandCall call);

// What the shell answers for a name the dispatcher refused.
std::string command_not_found_text(std::string_view name);

// Runs a body on the calling thread and answers through the reply handle (used by the
// asynchronous wrapper inside its task, and by the synchronous commands).
void run_command_body(const CommandEntry& entry, CommandCall call);

}  // namespace quillmar
