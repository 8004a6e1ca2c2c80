#pragma once
// Lines of the accuracy tool's input through one 8 KiB buffer: LF ends a line, a CR right
// before it goes too, a last line without LF counts. Every line gets a number from 0, also one
// that failed to read.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "core/error.h"

namespace quillmar::dunmark {

inline constexpr size_t kReadBufferSize = 8192;
// Failed reads in a row after which the run stops reading.
inline constexpr int kMaxFailedReadsInARow = 16;

struct Line {
  size_t number = 0;
  Result<std::string> text;  // the line's bytes, or why it could not be read
};

class LineReader {
 public:
  // Reads `file` (not owned) from where it stands.
  explicit LineReader(std::FILE* file) : file_(file) {}

  // The next line, or none at the end of the input or once reading has given up.
  std::optional<Line> next();
  // True once kMaxFailedReadsInARow reads failed in a row.
  bool gave_up() const { return gave_up_; }
  // The number the next line would get.
  size_t next_number() const { return number_; }

 private:
  // Refills the buffer; false at the end, an error when the read failed.
  Result<bool> fill();

  std::FILE* file_;
  char buffer_[kReadBufferSize];
  size_t pos_ = 0, len_ = 0;
  size_t number_ = 0;
  int failed_in_a_row_ = 0;
  bool at_end_ = false, gave_up_ = false;
};

}  // namespace quillmar::dunmark
