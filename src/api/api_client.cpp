/*
 * Turns the stored base URL and API key into a client, or into an error that tells the user what
 * to set. Reading the settings leads into the same validation as values passed in, so every client
 * built here has a non-blank trimmed key and a base URL that passed the scheme and host check.
 * Requests are then made in two steps: get() builds the address, and authorized() adds the key or
 * marks the request with an error.
 */
#include "api/api_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "core/text.h"
#include "db/pool.h"
#include "db/settings_store.h"

namespace quillmar::api {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool blank(const std::optional<std::string>& v) {
  return !v || trim_white_space(*v).empty();
}

}  // namespace

bool base_url_allowed(std::string_view base_url) {
  // Lower-casing makes the scheme and host comparisons case-insensitive; the caller's text keeps
  // its spelling.
  std::string lower = ascii_lower(base_url);
  if (lower.starts_with("https://")) return true;
  if (!lower.starts_with("http://")) return false;
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, lower.c_str(), 0) != CURLUE_OK) return false;
  // A user part would make the text look local while naming another host.
  char* user = nullptr;
  if (curl_url_get(url.get(), CURLUPART_USER, &user, 0) == CURLUE_OK) {
    curl_free(user);
    return false;
  }
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  // Copied first because curl_free releases the buffer that host points to.
  std::string h(host);
  curl_free(host);
  // The port is a separate URL part, so it plays no role here; curl gives IPv6 hosts with their
  // brackets.
  return h == "localhost" || h == "127.0.0.1" || h == "[::1]";
}

HttpClientConfig ApiClient::default_config() {
  HttpClientConfig c;
  c.total_timeout = std::chrono::seconds(120);
  c.connect_timeout = std::chrono::seconds(10);
  c.user_agent = std::string(kUserAgent);
  return c;
}

Result<ApiClient> ApiClient::from_settings(db::DbPool& pool) {
  std::optional<std::string> base_url, api_key;
  {
    // The inner scope gives up the writer before validation starts.
    auto writer = pool.writer();
    base_url = QTRY(db::settings::get(*writer, db::settings::kVpsBaseUrl));
    api_key = QTRY(db::settings::get(*writer, db::settings::kVpsApiKey));
  }
  return from_values(base_url, api_key);
}

Result<ApiClient> ApiClient::from_values(const std::optional<std::string>& base_url,
                                         const std::optional<std::string>& api_key,
                                         HttpClientConfig config) {
  if (blank(base_url)) return fail("VPS Base URL not configured — set it in Settings");
  if (blank(api_key)) return fail("VPS API key not configured — set it in Settings");
  std::string key(trim_white_space(*api_key));

  std::string_view url = trim_white_space(*base_url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (!base_url_allowed(url))
    return fail(fmt::format(
        "VPS Base URL must use https:// (got '{}'). Update it in Settings — it should be {}.", url,
        kDefaultBaseUrl));
  return ApiClient(std::string(url), std::move(key), std::move(config));
}

HttpRequest ApiClient::get(std::string_view path) const {
  HttpRequest r;
  r.method = "GET";
  r.url = base_url_ + std::string(path);
  return r;
}

HttpRequest ApiClient::authorized(HttpRequest request) const {
  // An earlier error is kept, and the key is not attached.
  if (request.error) return request;
  if (has_header_control_char(api_key_)) {
    request.error = Error("the API key contains a control character and cannot be sent");
    return request;
  }
  request.headers.emplace_back(std::string(kApiKeyHeader), api_key_);
  return request;
}

}  // namespace quillmar::api
