/*
 * Finds a command by name, runs its body and answers the page through the call's reply handle.
 * Sync commands run on the calling thread, and async ones are spawned on the runtime with the call
 * moved into the task. A body yields either a JSON value or finished JSON text; both end in one
 * resolve or reject.
 */
#include "commands/dispatch.h"

#include <exception>

#include "commands/heap_return.h"
#include "core/json_write.h"
#include "core/log.h"

namespace quillmar::commands {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::commands";
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// Gives callers a JSON value from either kind of body, at the cost of parsing the text of a text
// body again.
Result<Json> EntryBody::operator()(CommandContext& ctx) const {
  if (value) return value(ctx);
  auto written = QTRY(text(ctx));
  return parse_json(written.text);
}

void run_command_body(const CommandEntry& entry, CommandCall call) {
  // Taken out first, so that it outlives the `try` block and the handler can still answer.
  ReplyHandle reply = std::move(call.reply);
  if (!entry.body) {
    reply.reject(fmt::format("command `{}` is not available in this build", entry.name));
    return;
  }
  try {
    CommandContext ctx(entry.name, std::move(call.args), std::move(call.app));
    // Text bodies are sent as written, without being parsed and encoded again. The page gets the
    // outermost message of a failure, and the full chain goes to the debug log.
    if (entry.body.text) {
      Result<RawJson> written = entry.body.text(ctx);
      if (!written) {
        LOG_DEBUG(kTarget, "{} failed: {}", entry.name, written.error().chain());
        reply.reject(written.error().outermost());
        return;
      }
      // The size is read before the move, because the string's content is unspecified afterwards.
      const size_t bytes = written->text.size();
      reply.resolve(std::move(written->text));
      return_heap_after(ctx.app().runtime(), bytes);
      return;
    }
    Result<Json> result = entry.body.value(ctx);
    if (!result) {
      LOG_DEBUG(kTarget, "{} failed: {}", entry.name, result.error().chain());
      reply.reject(result.error().outermost());
      return;
    }
    auto text = to_answer_text(*result);
    // Drops the JSON tree once its text exists, so a large answer is not held in both forms while
    // it is sent.
    result = Json();
    if (!text) {
      reply.reject(fmt::format("JSON error: {}", text.error().outermost()));
      return;
    }
    const size_t bytes = text->size();
    reply.resolve(std::move(*text));
    return_heap_after(ctx.app().runtime(), bytes);
  } catch (const std::exception& e) {
    // A broken invariant inside a body: contained here, logged, and answered once. The
    // exception's own text is a library's wording, so it goes to the log only.
    LOG_ERROR(kTarget, "{} raised an internal error: {}", entry.name, e.what());
    reply.reject(fmt::format("internal error in command {}", entry.name));
  }
}

bool dispatch_command(CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  // An unknown name returns false without using the reply.
  if (!entry) return false;
  switch (entry->mode) {
    case CommandMode::Exit:
      call.app.exit(0);
    case CommandMode::Sync:
      run_command_body(*entry, std::move(call));
      return true;
    case CommandMode::Async:
      break;
  }
  // A command without parameters keeps only what it needs; its arguments are released here.
  if (!entry->params) call.args = Json::object();
  Runtime& rt = call.app.runtime();
  // The task keeps the entry by pointer, so the entry must outlive it.
  rt.spawn(
      [entry, call = std::move(call)]() mutable { run_command_body(*entry, std::move(call)); });
  return true;
}

}  // namespace quillmar::commands
