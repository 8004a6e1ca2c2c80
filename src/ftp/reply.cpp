/*
 * Turns raw control-connection bytes into replies and reads the port out of a passive-mode text.
 * parse_reply keeps no state: while it answers Incomplete, the caller appends more bytes and
 * passes the whole buffer again, and `out` and `consumed` are written only on Complete.
 */
#include "ftp/reply.h"

namespace quillmar::ftp {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The code of a line that starts with three digits, else -1.
int line_code(std::string_view line) {
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

ReplyParse parse_reply(std::string_view bytes, FtpReply& out, size_t& consumed) {
  size_t pos = 0;
  int code = -1;
  bool multi = false;
  std::string text;
  for (;;) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos)
      return bytes.size() > kMaxReplyBytes ? ReplyParse::Invalid : ReplyParse::Incomplete;
    std::string_view line = strip_cr(bytes.substr(pos, nl - pos));
    pos = nl + 1;
    if (code < 0) {
      code = line_code(line);
      // This also refuses a line without a code, for which line_code answers -1.
      if (code < 100) return ReplyParse::Invalid;
      if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return ReplyParse::Invalid;
      multi = line.size() > 3 && line[3] == '-';
      text = std::string(line.substr(line.size() > 3 ? 4 : 3));
      if (!multi) break;
      continue;
    }
    // Inside a multi-line reply any line may appear; the one with "ddd " ends it.
    bool last = line_code(line) == code && line.size() >= 4 && line[3] == ' ';
    // "230-Welcome", "Read this" and "230 Done" give the text "Welcome Read this Done"; empty
    // lines add no space.
    if (last) line.remove_prefix(4);
    if (!line.empty()) {
      if (!text.empty()) text += ' ';
      text += line;
    }
    if (last) break;
    if (pos > kMaxReplyBytes) return ReplyParse::Invalid;
  }
  out.code = code;
  out.text = std::move(text);
  consumed = pos;
  return ReplyParse::Complete;
}

std::optional<uint16_t> parse_pasv_port(std::string_view text) {
  // The numbers follow the "(" when there is one, else they start at the first digit.
  size_t open = text.find('(');
  size_t start = open == std::string_view::npos ? 0 : open + 1;
  while (open == std::string_view::npos && start < text.size() && !is_digit(text[start])) ++start;
  unsigned values[6];
  size_t n = 0;
  size_t i = start;
  while (n < 6) {
    if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
    unsigned v = 0;
    size_t digits = 0;
    // Stopping at four digits keeps v from overflowing on a long run of digits; the test below
    // then refuses the number for the digit that is left.
    while (i < text.size() && is_digit(text[i]) && digits < 4) {
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (v > 255 || (i < text.size() && is_digit(text[i]))) return std::nullopt;
    values[n++] = v;
    if (n < 6) {
      if (i >= text.size() || text[i] != ',') return std::nullopt;
      ++i;
    }
  }
  // High byte first: 195 and 80 give 195 * 256 + 80 = 50000. With both at most 255 the sum is at
  // most 65535, so the cast loses nothing.
  return static_cast<uint16_t>(values[4] * 256 + values[5]);
}

}  // namespace quillmar::ftp
