/*
 * Cuts a C stream into numbered lines, copying from a fixed buffer that fill() reloads whenever
 * pos_ catches up with len_. A line that crosses the buffer's edge is gathered over several
 * refills. Failed reads and invalid UTF-8 come back as lines holding an error, so the caller can
 * report them and go on.
 */
#include "tools/dunmark/line_reader.h"

#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace quillmar::dunmark {

Result<bool> LineReader::fill() {
  pos_ = 0;
  len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
  if (len_ > 0) return true;
  if (std::ferror(file_)) {
    const int code = errno;
    // The error flag is sticky: left set, it would make a later empty read at the end look like
    // another failure.
    std::clearerr(file_);
    return fail(std::strerror(code));
  }
  at_end_ = true;
  return false;
}

std::optional<Line> LineReader::next() {
  if (gave_up_ || at_end_) return std::nullopt;
  std::string bytes;
  bool any = false, ended_by_lf = false;
  for (;;) {
    if (pos_ == len_) {
      auto more = fill();
      if (!more) {
        // The part read so far is lost with the failed read; the next read starts a new line.
        if (++failed_in_a_row_ >= kMaxFailedReadsInARow) gave_up_ = true;
        return Line{number_++, tl::unexpected(more.error())};
      }
      failed_in_a_row_ = 0;
      if (!*more) {
        // Input that ends in LF yields no extra empty line.
        if (!any) return std::nullopt;
        break;
      }
    }
    any = true;
    const char* start = buffer_ + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    if (!lf) {
      bytes.append(start, len_ - pos_);
      pos_ = len_;
      continue;
    }
    const size_t n = static_cast<const char*>(lf) - start;
    bytes.append(start, n);
    pos_ += n + 1;
    ended_by_lf = true;
    break;
  }
  if (ended_by_lf && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (utf8_error(bytes)) return Line{number_++, fail("stream did not contain valid UTF-8")};
  return Line{number_++, std::move(bytes)};
}

}  // namespace quillmar::dunmark
