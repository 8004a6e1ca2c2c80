#pragma once
// One call from the page, its one-shot answer, and the binding of a command's parameters.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_decode.h"
#include "core/page_path.h"

namespace quillmar::commands {

// Answers the page's pending call at most once; the slot is emptied by the first answer.
class ReplyHandle {
 public:
  // ok: `body` is the JSON text of the result; failed: `body` is a JSON string. The text is
  // handed over, so an answer of tens of megabytes is not copied on its way out.
  using Answer = std::function<void(bool ok, std::string body)>;

  ReplyHandle() = default;
  explicit ReplyHandle(Answer answer) : slot_(std::make_shared<Slot>()) {
    slot_->answer = std::move(answer);
  }

  void resolve(std::string json_text) const { take(true, std::move(json_text)); }
  // A message that is not valid UTF-8 is sent with replacement characters rather than lost.
  void reject(std::string_view message) const {
    take(false, Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  bool answered() const {
    if (!slot_) return true;
    std::lock_guard lock(slot_->mutex);
    return !slot_->answer;
  }

 private:
  struct Slot {
    std::mutex mutex;
    Answer answer;
  };
  void take(bool ok, std::string body) const {
    if (!slot_) return;
    Answer answer;
    {
      std::lock_guard lock(slot_->mutex);
      answer = std::move(slot_->answer);
      slot_->answer = nullptr;
    }
    if (answer) answer(ok, std::move(body));
  }
  std::shared_ptr<Slot> slot_;
};

// Arguments arrive as a JSON value, or as raw bytes when the page sends a byte body.
using CommandArgs = std::variant<Json, std::string>;

struct CommandCall {
  std::string name;
  CommandArgs args = Json::object();
  AppHandle app;
  ReplyHandle reply;
};

// What a command body sees: its name, its page arguments, shared state and the application.
class CommandContext {
 public:
  CommandContext(std::string_view name, CommandArgs args, AppHandle app)
      : name_(name), args_(std::move(args)), app_(std::move(app)) {}

  std::string_view name() const { return name_; }
  AppHandle& app() { return app_; }

  // A shared-state parameter; fails when nothing of that type is registered.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key) {
    auto v = app_.state<T>();
    if (!v)
      return fail(fmt::format(
          "state not managed for field `{}` on command `{}`. The state must be registered before "
          "this command is used",
          key, name_));
    return v;
  }

  // A required page argument under its camelCase key. A file-system path is read as a
  // `PagePath` or `AbsolutePagePath` (core/page_path.h), never as a plain string.
  template <class T>
  Result<T> arg(std::string_view key) {
    const Json* v = QTRY(lookup(key));
    if (!v) return arg_error(key, fmt::format("command {} missing required key {}", name_, key));
    auto decoded = decode_json<T>(*v);
    if (!decoded) return decode_error(key, std::move(decoded).error());
    return std::move(*decoded);
  }

  // An optional page argument: absent or null gives none.
  template <class T>
  Result<std::optional<T>> opt_arg(std::string_view key) {
    const Json* v = QTRY(lookup(key));
    if (!v || v->is_null()) return std::optional<T>{};
    auto decoded = decode_json<T>(*v);
    if (!decoded) return decode_error(key, std::move(decoded).error());
    return std::optional<T>(std::move(*decoded));
  }

 private:
  Result<const Json*> lookup(std::string_view key) const {
    if (std::holds_alternative<std::string>(args_))
      return arg_error(key,
                       fmt::format("command {} expected a value for key {} but the IPC call used a "
                                   "bytes payload",
                                   name_, key));
    const Json& obj = std::get<Json>(args_);
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
  }
  tl::unexpected<Error> arg_error(std::string_view key, std::string_view reason) const {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, reason));
  }
  // The path gate's refusal (a path type's decoding, core/page_path.h) is answered as it stands.
  tl::unexpected<Error> decode_error(std::string_view key, Error error) const {
    if (is_page_path_refusal(error)) return fail(std::move(error));
    return arg_error(key, error.outermost());
  }

  std::string_view name_;
  CommandArgs args_;
  AppHandle app_;
};

// An answer's JSON text, written by the body itself: for answers of tens of megabytes, which
// would otherwise be held twice, once as a value and again as its text.
struct RawJson {
  std::string text;
};

using CommandBody = Result<Json> (*)(CommandContext&);
using RawJsonCommandBody = Result<RawJson> (*)(CommandContext&);

}  // namespace quillmar::commands
