#pragma once
// The command dispatcher: the page's one way into the backend.

#include <cstddef>
#include <span>
#include <string_view>

#include "commands/command.h"

namespace quillmar::commands {

enum class CommandMode { Async, Sync, Exit };

// A command's body: one that answers a value, or one that writes its answer's text itself.
struct EntryBody {
  constexpr EntryBody(std::nullptr_t = nullptr) {}
  constexpr EntryBody(CommandBody body) : value(body) {}
  constexpr EntryBody(RawJsonCommandBody body) : text(body) {}
  constexpr explicit operator bool() const { return value || text; }
  constexpr bool operator==(std::nullptr_t) const { return !value && !text; }

  // The answer as a value, for callers that look into it: a written text is read back.
  Result<Json> operator()(CommandContext& ctx) const;

  CommandBody value = nullptr;
  RawJsonCommandBody text = nullptr;
};

struct CommandEntry {
  std::string_view name;
  int subsystem;
  CommandMode mode;
  EntryBody body;      // null while the command's part of the system is not built
  bool params = true;  // false: the command takes no parameters and never reads its arguments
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

}  // namespace quillmar::commands
