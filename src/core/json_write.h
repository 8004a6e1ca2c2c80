#pragma once
// Compact JSON text written in one pass, byte for byte what the JSON library's dump writes,
// for the large answers (tens of megabytes) of list commands.

#include <string>
#include <string_view>

#include "core/json.h"

namespace quillmar {

// What the writer does with a string that is not valid UTF-8.
enum class InvalidUtf8 {
  Refuse,   // the write fails, leaving the error text to the library's dump
  Replace,  // each broken sequence is one U+FFFD, as utf8_lossy and the replacing dump give it
};

// Appends the compact text of `value` to `out`. False, with `out` in an unspecified state,
// when a string holds invalid UTF-8 that is to be refused, or the value holds a kind the
// answers never carry (binary, discarded): the library's dump then gives the exact error text.
bool write_json_compact(const Json& value, std::string& out,
                        InvalidUtf8 invalid = InvalidUtf8::Refuse);

// Appends `s` as a JSON string, quoted and escaped as the library's dump does. False, with
// `out` in an unspecified state, when `s` is not valid UTF-8 and that is to be refused.
bool write_json_string(std::string_view s, std::string& out,
                       InvalidUtf8 invalid = InvalidUtf8::Refuse);

// Compact text of a command's answer: as to_json_text, but invalid UTF-8 inside a string (text
// stored by an older build, or a crafted file) is written as U+FFFD, as utf8_lossy decodes it,
// so that one such row never makes a whole answer fail after the command did its work. Fails,
// with a text of its own, only for a value no JSON text can carry.
Result<std::string> to_answer_text(const Json& value);

}  // namespace quillmar
