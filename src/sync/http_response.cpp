/*
 * Builds answers and the text that precedes their body on the wire. The json, jpeg and error
 * builders fill an HttpResponse, and response_head() turns its status and headers into text. The
 * body is not part of that text: the caller sends it separately and must leave it unchanged once
 * the head is made, because Content-Length is taken from its size.
 */
#include "sync/http_response.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/json.h"

namespace quillmar::sync {

HttpResponse json_response(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}, {"Connection", "close"}};
  r.body = std::move(body);
  return r;
}

HttpResponse jpeg_response(std::string bytes) {
  HttpResponse r;
  r.headers = {{"Content-Type", "image/jpeg"}, {"Connection", "close"}};
  r.body = std::move(bytes);
  return r;
}

HttpResponse error_response(int status, std::string_view message) {
  std::string text(message);
  for (char& c : text)
    if (c == '"') c = '\'';
  Json body = Json::object();
  body["error"] = std::move(text);
  // With the `replace` handler, invalid UTF-8 in the message becomes U+FFFD; the default handler
  // would throw.
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Only the phrase falls back; response_head() still sends the numeric status as given.
      return "Unknown";
  }
}

std::string response_head(const HttpResponse& response, std::string_view date) {
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  // Added for every response, so `headers` must not carry these two names or they would appear
  // twice.
  head += fmt::format("Content-Length: {}\r\nDate: {}\r\n\r\n", response.body.size(), date);
  return head;
}

std::string http_date_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // fmt's chrono formatting is locale-independent without the L flag.
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(now));
}

}  // namespace quillmar::sync
