#pragma once
// An answer's JSON text written as it goes, for the bodies that answer RawJson: byte for
// byte the dump of the value they would otherwise build.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace quillmar::commands {

// Text that is not valid UTF-8 is written with U+FFFD, as the dispatcher writes a value
// holding it.
class AnswerText {
 public:
  // `room` is set aside up front, so the text is not copied while it grows; pages never
  // written cost nothing.
  explicit AnswerText(size_t room) { out_.reserve(room); }

  void raw(std::string_view text) { out_ += text; }
  void string(std::string_view text);
  void integer(int64_t v);
  void integer(uint64_t v);
  void boolean(bool v) { out_ += v ? "true" : "false"; }

  Result<RawJson> finish() &&;

 private:
  std::string out_;
};

}  // namespace quillmar::commands
