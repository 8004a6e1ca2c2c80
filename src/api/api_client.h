#pragma once
// The client of the maker's server: base URL and API key from the settings table, the key in
// the header "x-api-key". Built afresh for every call; nothing is cached.

#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "core/error.h"
#include "db/settings_store.h"

namespace quillmar::db {
class DbPool;
}

namespace quillmar::api {

// The maker's server, as seeded into `vps_base_url`.
inline constexpr std::string_view kDefaultBaseUrl = db::settings::kDefaultVpsBaseUrl;
inline constexpr std::string_view kUserAgent = "Harrowick-Local/0.1";
inline constexpr std::string_view kApiKeyHeader = "x-api-key";

class ApiClient {
 public:
  // Reads `vps_base_url` and `vps_api_key` under the pool's writer connection.
  static Result<ApiClient> from_settings(db::DbPool& pool);
  // The same rules on values already read (nothing: the row is missing or NULL).
  static Result<ApiClient> from_values(const std::optional<std::string>& base_url,
                                       const std::optional<std::string>& api_key,
                                       HttpClientConfig config = default_config());

  static HttpClientConfig default_config();

  const std::string& base_url() const { return base_url_; }
  const std::string& api_key() const { return api_key_; }
  const HttpClient& http() const { return http_; }

  // A GET of base_url + path.
  HttpRequest get(std::string_view path) const;
  // The request with the key header; a key that cannot be a header value (a control
  // character) puts an error on the request instead, so nothing is ever sent.
  HttpRequest authorized(HttpRequest request) const;
  Result<HttpResponse> send(const HttpRequest& request) const { return http_.send(request); }

 private:
  ApiClient(std::string base_url, std::string api_key, HttpClientConfig config)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)), http_(std::move(config)) {}

  std::string base_url_;
  std::string api_key_;
  HttpClient http_;
};

// True for an https URL, or a plain-http URL whose parsed host is exactly localhost,
// 127.0.0.1 or [::1] (any port). Decided on the parsed URL, so "http://localhost.evil.test"
// and "http://localhost@evil.test" do not pass.
bool base_url_allowed(std::string_view base_url);

}  // namespace quillmar::api
