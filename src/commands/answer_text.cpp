#include "commands/answer_text.h"

#include <fmt/format.h>

#include <iterator>

#include "core/json_write.h"

namespace quillmar::commands {

void AnswerText::string(std::string_view text) {
  if (refused_ || write_json_string(text, out_)) return;
  refused_ = std::string(text);
}

void AnswerText::integer(int64_t v) {
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void AnswerText::integer(uint64_t v) {
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

Result<RawJson> AnswerText::finish() && {
  if (refused_) {
    auto text = to_json_text(Json(std::move(*refused_)));
    return fail("JSON error: " + (text ? std::string() : text.error().outermost()));
  }
  return RawJson{std::move(out_)};
}

}  // namespace quillmar::commands
