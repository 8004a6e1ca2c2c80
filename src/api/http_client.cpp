/*
 * Sends one HTTP request through libcurl and gathers the answer in memory, blocking the calling
 * thread meanwhile. Each send builds its own handle and header list, lets libcurl hand the body to
 * collect piece by piece, and reads the status after the transfer. The handle holds bare pointers
 * to the request's body, the sink and the error buffer, so these must stay alive until the
 * transfer ends.
 */
#include "api/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace quillmar::api {

namespace {

// libcurl's global set-up has to come before the first handle; call_once makes threads that arrive
// together wait until the first has finished it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// With these deleters in unique_ptr, each early return in send frees the handle and the header
// list.
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct BodySink {
  HttpResponse* response;
  size_t limit;
};

// libcurl calls this for each piece of the body, and a return short of the piece's byte count
// makes it abort with a write error. The piece is not null-terminated, so its length comes from
// the two counts.
size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<BodySink*>(out);
  std::string& body = sink->response->body;
  size_t n = size * count;
  // The subtraction cannot wrap, since a piece is added only when it fits. With a limit of 10 and
  // 8 bytes held, a piece of 2 is added and a piece of 3 is refused whole.
  if (sink->limit != 0 && n > sink->limit - body.size()) {
    sink->response->body_too_large = true;
    return 0;  // stops the transfer
  }
  body.append(data, n);
  return n;
}

}  // namespace

bool has_header_control_char(std::string_view value) {
  // Unsigned, so UTF-8 bytes of 128 and up pass; as negative char values they would count as below
  // 32.
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return true;
  return false;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  if (request.error) return fail(*request.error);
  global_init_once();
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP handle");

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    // Header text is checked here as well, so no caller can split a header line.
    if (has_header_control_char(name) || has_header_control_char(value) ||
        name.find(':') != std::string::npos)
      return fail("invalid header value for " + name);
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return fail("could not build the request headers");
    // curl_slist_append returns the head, which is the same pointer from the second header on, so
    // a reset without this release would free the list just extended. After a null result the old
    // list is still owned by headers.
    headers.release();
    headers.reset(grown);
  }

  HttpResponse response;
  BodySink sink{&response, request.max_body_bytes};
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The option is read as a long from a variadic call, hence the cast. libcurl takes a total of 0
  // as no time limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(config_.connect_timeout.count()));
  if (!config_.user_agent.empty())
    curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // POSTFIELDS keeps only the pointer, and the explicit size lets bodies contain zero bytes. It
    // also makes the request a POST, whose method word CUSTOMREQUEST replaces, and adds a form
    // Content-Type unless the headers set one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode rc = curl_easy_perform(h);
  // Must come before the check of rc: stopping in collect makes libcurl report a write error,
  // which would turn this case into a failure. The status is already known because it precedes the
  // body.
  if (response.body_too_large) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body.clear();
    return response;
  }
  // A 404 or 500 does not end up here, as libcurl is not told to fail on status codes. The generic
  // text for the code is used only when libcurl left the buffer empty.
  if (rc != CURLE_OK)
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// Codes without a case keep their number: 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 102:
      reason = "Processing";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 207:
      reason = "Multi-Status";
      break;
    case 208:
      reason = "Already Reported";
      break;
    case 226:
      reason = "IM Used";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 305:
      reason = "Use Proxy";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 414:
      reason = "URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 421:
      reason = "Misdirected Request";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 423:
      reason = "Locked";
      break;
    case 424:
      reason = "Failed Dependency";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 506:
      reason = "Variant Also Negotiates";
      break;
    case 507:
      reason = "Insufficient Storage";
      break;
    case 508:
      reason = "Loop Detected";
      break;
    case 510:
      reason = "Not Extended";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      reason = "<unknown status code>";
  }
  return fmt::format("{} {}", status, reason);
}

}  // namespace quillmar::api
