/*
 * Reads one HTTP request from chunks of any size. feed() gathers bytes in head_ until a blank line
 * ends the head; parse_head() then fills request_ and sets body_expected_, and from there body
 * bytes are only counted until that number is reached. Refusals go through fail(), which records
 * the status and message. Complete and Failed are both final, since feed() returns at once in
 * either state, so a parser serves a single request.
 */
#include "sync/http_request.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace quillmar::sync {

namespace {

// RFC 9110 token characters.
bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}

// Targets are kept byte for byte; only spaces and control bytes are refused.
bool is_target(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_length(std::string_view s) {
  // Nineteen digits stay below 10^19, which fits in uint64_t, so the loop needs no overflow check.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

RequestParser::State RequestParser::fail(int status, std::string message) {
  failure_ = {status, std::move(message)};
  state_ = State::Failed;
  head_.clear();
  return state_;
}

RequestParser::State RequestParser::feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return state_;
  if (!in_body_) {
    // Empty lines before the request line are skipped, as the standard allows.
    if (head_.empty()) {
      // Skipped bytes never enter head_, so they don't count against max_head_bytes.
      size_t skip = 0;
      while (skip < bytes.size() && (bytes[skip] == '\r' || bytes[skip] == '\n')) ++skip;
      bytes.remove_prefix(skip);
      if (bytes.empty()) return state_;
    }
    // head_ may grow to one byte past the limit, and that byte is what shows the head to be too
    // large. With a limit of 16384 and 16380 bytes held, at most 5 more are taken.
    size_t room = limits_.max_head_bytes + 1 - std::min(head_.size(), limits_.max_head_bytes + 1);
    size_t take = std::min(room, bytes.size());
    head_.append(bytes.substr(0, take));
    // The head ends at the first empty line: "\r\n\r\n", or bare "\n\n".
    size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    // `end` is the index of the "\n" closing the last line, `end_len` the bytes from there through
    // the blank line: "A\r\n\r\n" gives 2 and 3, a head of 5 bytes.
    size_t end = std::string::npos, end_len = 0;
    // The search starts a little before the old end, because the blank line can be split between
    // two reads.
    for (size_t i = from; i < head_.size(); ++i) {
      if (head_[i] != '\n') continue;
      if (i >= 1 && head_[i - 1] == '\n') {
        end = i - 1, end_len = 2;
        break;
      }
      if (i >= 2 && head_[i - 1] == '\r' && head_[i - 2] == '\n') {
        end = i - 2, end_len = 3;
        break;
      }
    }
    scanned_ = head_.size();
    if (end == std::string::npos) {
      if (head_.size() > limits_.max_head_bytes) return fail(431, std::string(kHeadTooLarge));
      return state_;
    }
    // A blank line that ends on the one extra byte is still over the limit.
    if (end + end_len > limits_.max_head_bytes) return fail(431, std::string(kHeadTooLarge));
    // What followed the head in this read belongs to the body.
    size_t head_used = end + end_len;
    // Taken before the resize below cuts these bytes off; `rest` holds those that never fitted
    // into head_.
    size_t extra_in_head = head_.size() - head_used;
    std::string_view rest = bytes.substr(take);
    head_.resize(end + 1);  // keep the last header line's "\n" (or the request line's)
    if (parse_head() == State::Failed) return state_;
    head_.clear();
    in_body_ = true;
    uint64_t extra = extra_in_head + rest.size();
    request_.body_bytes = std::min<uint64_t>(extra, body_expected_);
  } else {
    // body_bytes never exceeds body_expected_, so the subtraction cannot wrap. With 10 expected
    // and 4 counted, a read of 20 adds 6.
    request_.body_bytes += std::min<uint64_t>(bytes.size(), body_expected_ - request_.body_bytes);
  }
  // Also reached in the call that ends the head, so a request without a body completes without
  // another read.
  if (request_.body_bytes >= body_expected_) state_ = State::Complete;
  return state_;
}

RequestParser::State RequestParser::parse_head() {
  // Split into lines; each ends in "\n" with an optional "\r" before it.
  std::vector<std::string_view> lines;
  // The views in `lines` point into head_, which fail() clears, so each failure must return at
  // once.
  std::string_view all(head_);
  size_t start = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string_view::npos) nl = all.size();
    std::string_view line = all.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a "\r" directly before the "\n" belongs to the line ending; one anywhere else refuses
    // the request.
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
      return fail(400, std::string(kBadRequest));
    lines.push_back(line);
    start = nl + 1;
  }
  if (lines.empty()) return fail(400, std::string(kBadRequest));

  // Request line: method SP target SP version.
  std::string_view rl = lines[0];
  size_t sp1 = rl.find(' ');
  if (sp1 == std::string_view::npos) return fail(400, std::string(kBadRequest));
  size_t sp2 = rl.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return fail(400, std::string(kBadRequest));
  std::string_view method = rl.substr(0, sp1);
  std::string_view target = rl.substr(sp1 + 1, sp2 - sp1 - 1);
  // Everything after the second space lands here, so a third space fails the version check.
  std::string_view version = rl.substr(sp2 + 1);
  if (!is_token(method) || !is_target(target)) return fail(400, std::string(kBadRequest));
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    // A well-formed but unsupported version such as "HTTP/2.0" gets 505, while "HTTP/2" is too
    // short and gets 400.
    bool looks_http = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
                      version[5] <= '9' && version[6] == '.' && version[7] >= '0' &&
                      version[7] <= '9';
    return looks_http ? fail(505, std::string(kUnsupportedVersion))
                      : fail(400, std::string(kBadRequest));
  }
  request_.method = method;
  request_.target = target;
  request_.version = version;

  std::optional<uint64_t> content_length;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;  // only the final line can be empty here
    // Folded continuation lines are obsolete and refused.
    if (line.front() == ' ' || line.front() == '\t') return fail(400, std::string(kBadRequest));
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail(400, std::string(kBadRequest));
    std::string_view name = line.substr(0, colon);
    // A space between name and colon is refused here too, as it is no token character.
    if (!is_token(name)) return fail(400, std::string(kBadRequest));
    if (request_.headers.size() >= limits_.max_headers)
      return fail(431, std::string(kHeadTooLarge));
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (ascii_iequals(name, "transfer-encoding"))
      return fail(501, std::string(kUnsupportedEncoding));
    if (ascii_iequals(name, "content-length")) {
      auto n = parse_length(value);
      // Repeated lengths must agree as numbers: "5" and "05" pass, "5" and "6" do not.
      if (!n || (content_length && *content_length != *n))
        return fail(400, std::string(kBadRequest));
      content_length = n;
    }
    request_.headers.push_back({std::string(name), std::string(value)});
  }
  body_expected_ = content_length.value_or(0);
  if (body_expected_ > limits_.max_body_bytes) return fail(413, std::string(kBodyTooLarge));
  return state_;
}

}  // namespace quillmar::sync
