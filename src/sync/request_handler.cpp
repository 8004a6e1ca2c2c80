/*
 * Answers one sync request: the token header is checked first, then the path selects the id list,
 * ping, manifest page or derivative image, and the response goes out on the request's own
 * connection. The handlers take a pool pointer that may be null and cover that case themselves.
 * They hold a database reader only for their queries, so file reads, JSON output and sending
 * happen without one.
 */
#include "sync/request_handler.h"

#include "catalog/model.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/transaction.h"
#include "platform/file_io.h"
#include "sync/asset_queries.h"
#include "sync/device_name.h"
#include "sync/query.h"

namespace quillmar::sync {

namespace {

constexpr std::string_view kThumbPrefix = "/thumb/";
constexpr std::string_view kPreviewPrefix = "/preview/";
// Derivatives are JPEGs of a few MB at most; anything far beyond is not one of ours.
constexpr size_t kMaxDerivativeBytes = size_t(256) << 20;

// Invalid UTF-8 in a string, such as a device name, is replaced on output, where the default
// handler would throw.
std::string compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HttpResponse answer_ids(db::DbPool* pool) {
  std::vector<int64_t> ids;
  if (pool) {
    auto reader = pool->reader();
    if (auto got = list_catalog_asset_ids(*reader)) ids = std::move(*got);
  }
  return json_response(200, compact(Json(ids)));
}

HttpResponse answer_ping(db::DbPool* pool, std::string_view version) {
  // Stays 0 without a pool or when counting fails, so a ping still confirms the server and the
  // token.
  int64_t count = 0;
  if (pool) {
    auto reader = pool->reader();
    if (auto got = count_catalog_assets(*reader)) count = *got;
  }
  Json j = Json::object();
  j["app"] = kPingApp;
  j["version"] = version;
  j["device_name"] = local_device_name();
  j["asset_count"] = count;
  return json_response(200, compact(j));
}

HttpResponse answer_manifest(db::DbPool* pool, std::string_view target) {
  std::string since_ts = query_param(target, "since_ts").value_or(std::string());
  int64_t since_id = 0;
  if (auto v = query_param(target, "since_id")) since_id = parse_strict_i64(*v).value_or(0);
  int64_t limit = kDefaultPageLimit;
  if (auto v = query_param(target, "limit"))
    limit = parse_strict_i64(*v).value_or(kDefaultPageLimit);
  // A numeric limit is pulled into range rather than refused: 0 and -5 both become 1, while
  // unparsable text has already become the default.
  limit = std::clamp<int64_t>(limit, 1, kMaxPageLimit);

  if (!pool) return error_response(500, "database pool not available");
  auto volumes = list_catalog_volumes_via_reader(*pool);
  if (!volumes) return error_response(500, volumes.error().outermost());
  VolumeLabels labels;
  for (auto& v : *volumes) labels.emplace(v.id, std::move(v.label));

  Result<ManifestRows> rows = [&]() -> Result<ManifestRows> {
    // Reader and snapshot live only inside this lambda; declared in this order, the transaction
    // ends before its reader is given up.
    auto reader = pool->reader();
    // One read transaction for the page and its per-asset lookups: one snapshot, and the
    // file locks are taken once instead of once per statement.
    auto snapshot = QTRY(db::Transaction::begin(*reader));
    return read_manifest_rows(*reader, since_ts, since_id, limit);
  }();
  if (!rows) return error_response(500, rows.error().outermost());
  // The JSON columns are decoded and the answer written after the reader is free again.
  return json_response(200, manifest_page_text(build_manifest_page(std::move(*rows), labels)));
}

// Only a malformed id gets 400. A missing pool, a failed or empty lookup and a failed file read
// all get the same 404.
HttpResponse answer_derivative(db::DbPool* pool, std::string_view id_text, std::string_view kind) {
  auto id = parse_strict_i64(id_text);
  if (!id) return json_response(400, R"({"error":"bad id"})");
  HttpResponse not_found = json_response(404, R"({"error":"not found"})");
  if (!pool) return not_found;
  Result<std::optional<std::string>> path = [&] {
    auto reader = pool->reader();
    return catalog::derivative_path(*reader, *id, kind);
  }();
  if (!path || !*path) return not_found;
  auto bytes = platform::read_whole_file(**path, kMaxDerivativeBytes);
  if (!bytes) return not_found;
  return jpeg_response(std::move(*bytes));
}

}  // namespace

bool token_matches(std::string_view presented, std::string_view token) {
  if (presented.size() != token.size()) return false;
  // Gathers the differences of all positions without leaving early, so the time taken does not
  // depend on where the first mismatch lies; volatile keeps the compiler from shortening the loop.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i)
    diff = diff | static_cast<unsigned char>(presented[i] ^ token[i]);
  return diff == 0;
}

HttpResponse answer_sync_request(const HttpRequest& request, const AppHandle& app,
                                 std::string_view token, std::string_view version) {
  std::string_view target = request.target;
  std::string_view path = target_path(target);

  const HttpHeader* presented = nullptr;
  // Only the first token header counts; a later one with the right value changes nothing.
  for (const auto& h : request.headers) {
    if (ascii_iequals(h.name, kTokenHeader)) {
      presented = &h;
      break;
    }
  }
  // Checked before routing, so an unknown path without the right token gets 401, not 404.
  if (!presented || !token_matches(presented->value, token))
    return json_response(401, R"({"error":"bad token"})");

  // This shared pointer keeps the pool alive until the answer is built, as the handlers take a
  // bare pointer.
  std::shared_ptr<db::DbPool> pool = app.state<db::DbPool>();
  if (path == "/ids") return answer_ids(pool.get());
  if (path == "/ping") return answer_ping(pool.get(), version);
  if (path == "/manifest") return answer_manifest(pool.get(), target);
  if (path.size() >= kThumbPrefix.size() && path.starts_with(kThumbPrefix))
    return answer_derivative(pool.get(), path.substr(kThumbPrefix.size()), "thumb");
  if (path.size() >= kPreviewPrefix.size() && path.starts_with(kPreviewPrefix))
    return answer_derivative(pool.get(), path.substr(kPreviewPrefix.size()), "preview");
  return json_response(404, R"({"error":"unknown endpoint"})");
}

// Takes the request by value, so its connection ends with this call even when sending the answer
// fails; that failure is dropped.
void handle_sync_request(ReceivedRequest request, const AppHandle& app, std::string_view token,
                         std::string_view version) {
  HttpResponse response = answer_sync_request(request.request(), app, token, version);
  (void)request.respond(response);
}

}  // namespace quillmar::sync
