#pragma once
// An incremental HTTP/1.x request reader with hard limits, so a slow or huge request cannot
// exhaust memory. It keeps the request line and the headers in their order; the body is
// counted and dropped (no path of the protocol reads it). Only standard C++ and the core text
// module, so the fuzz target builds it on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::sync {

struct HttpHeader {
  std::string name;   // as sent
  std::string value;  // without surrounding spaces and tabs
};

struct HttpRequest {
  std::string method;
  std::string target;   // the request target, byte for byte
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::vector<HttpHeader> headers;
  uint64_t body_bytes = 0;  // length of the body that was read and dropped
};

struct RequestLimits {
  size_t max_head_bytes = 16 * 1024;  // request line and headers together
  size_t max_headers = 100;
  uint64_t max_body_bytes = 64 * 1024;
};

// Why a request was refused before it reached the protocol: the status and the message
// that goes into the {"error": ...} body.
struct RequestFailure {
  int status = 0;
  std::string message;
};

class RequestParser {
 public:
  enum class State { NeedMore, Complete, Failed };

  explicit RequestParser(RequestLimits limits = {}) : limits_(limits) {}

  // Takes the next bytes from the connection. Bytes after a complete request are ignored.
  State feed(std::string_view bytes);

  State state() const { return state_; }
  // Valid once the state is Complete.
  const HttpRequest& request() const { return request_; }
  HttpRequest take_request() { return std::move(request_); }
  // Valid once the state is Failed.
  const RequestFailure& failure() const { return failure_; }

 private:
  State parse_head();
  State fail(int status, std::string message);

  RequestLimits limits_;
  State state_ = State::NeedMore;
  bool in_body_ = false;
  std::string head_;
  size_t scanned_ = 0;  // head_ bytes already searched for the blank line
  uint64_t body_expected_ = 0;
  HttpRequest request_;
  RequestFailure failure_;
};

// The failures' texts, also used by the connection reader for its own refusals.
inline constexpr std::string_view kBadRequest = "bad request";
inline constexpr std::string_view kHeadTooLarge = "request header too large";
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kUnsupportedEncoding = "unsupported transfer encoding";
inline constexpr std::string_view kUnsupportedVersion = "unsupported http version";
inline constexpr std::string_view kRequestTimeout = "request timeout";
inline constexpr std::string_view kServerBusy = "server busy";

}  // namespace quillmar::sync
