#pragma once
// Answers as the phone receives them: status, the protocol's own headers in order, a body.
// Every answer says "Connection: close", so one connection carries one request.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::sync {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Status with "Content-Type: application/json", then "Connection: close".
HttpResponse json_response(int status, std::string body);
// 200 with "Content-Type: image/jpeg", then "Connection: close".
HttpResponse jpeg_response(std::string bytes);
// {"error":<message>} with every double quote of the message turned into an apostrophe.
HttpResponse error_response(int status, std::string_view message);

std::string_view reason_phrase(int status);

// The status line and headers, with the server's own Content-Length and Date added, up to
// and including the blank line. `date` is an IMF-fixdate text.
std::string response_head(const HttpResponse& response, std::string_view date);

// The current time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date_now();

}  // namespace quillmar::sync
