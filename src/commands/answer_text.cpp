/*
 * Appends JSON pieces to one growing buffer; the caller supplies the punctuation as raw text, and
 * finishing moves the buffer out, so the object is spent afterwards.
 */
#include "commands/answer_text.h"

#include <fmt/format.h>

#include <iterator>

#include "core/json_write.h"

namespace quillmar::commands {

void AnswerText::string(std::string_view text) {
  write_json_string(text, out_, InvalidUtf8::Replace);
}

void AnswerText::integer(int64_t v) {
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void AnswerText::integer(uint64_t v) {
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

Result<RawJson> AnswerText::finish() && {
  return RawJson{std::move(out_)};
}

}  // namespace quillmar::commands
