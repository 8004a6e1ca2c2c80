#pragma once
// FTP control-connection replies (RFC 959): "ddd text" on one line, or a multi-line reply that
// opens with "ddd-" and ends at the first line starting with the same code and a space. Pure
// functions over the bytes received so far, so they can be fed any server output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::ftp {

// A reply that outgrows this without ending is refused rather than buffered for ever.
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

struct FtpReply {
  int code = 0;
  // The text after the code; the lines of a multi-line reply joined by a space.
  std::string text;
};

enum class ReplyParse { Incomplete, Complete, Invalid };

// Reads one reply from the start of `bytes`. On Complete, `out` holds it and `consumed` the
// number of bytes it took (its final line break included). Lines end with LF, with or without
// a CR before it.
ReplyParse parse_reply(std::string_view bytes, FtpReply& out, size_t& consumed);

// The port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" text: six numbers 0..255
// separated by commas, with or without the parentheses. The host part is checked but not
// used: the data connection goes to the control connection's peer.
std::optional<uint16_t> parse_pasv_port(std::string_view text);

}  // namespace quillmar::ftp
