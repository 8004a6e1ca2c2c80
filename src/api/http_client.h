#pragma once
// A small blocking HTTP client on libcurl: one request, the whole answer. Redirects are never
// followed and only http and https are spoken.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quillmar::api {

struct HttpClientConfig {
  std::chrono::milliseconds total_timeout{120000};
  std::chrono::milliseconds connect_timeout{10000};
  std::string user_agent;
};

// A request under construction. A step that cannot be done (an unusable header value) puts
// an error on the request instead; sending such a request fails without any traffic.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<Error> error;
  // 0: no limit. Past the limit the transfer stops and the response says so.
  size_t max_body_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::string body;             // raw bytes as received
  bool body_too_large = false;  // the body passed the request's limit and was cut off
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}
  // Fails on a request that carries an error, a URL libcurl cannot use, no connection, a
  // timeout or a TLS failure. Any status that arrives is a response.
  Result<HttpResponse> send(const HttpRequest& request) const;

 private:
  HttpClientConfig config_;
};

// "503 Service Unavailable": the status with its reason phrase.
std::string status_text(long status);

// True for bytes that cannot appear in a header value: 0-8, 10-31 and 127 (tab is allowed).
bool has_header_control_char(std::string_view value);

}  // namespace quillmar::api
