/*
 * Calls the health endpoint with a client built from the stored settings and answers the response
 * body as one JSON string, unparsed.
 */
#include "commands/system/vps_health.h"

#include "api/api_client.h"
#include "core/text.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {
constexpr std::string_view kHealthPath = "/api/local/v1/health";
}

Result<Json> cmd_processing_vps_health(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // The lambda holds its own copy of the pool pointer, which keeps the pool alive while the task
  // runs.
  return ctx.app().runtime().block_on([pool]() -> Result<Json> {
    auto client = QTRY(api::ApiClient::from_settings(*pool));
    auto response = client.send(client.authorized(client.get(kHealthPath)));
    if (!response)
      return fail(std::move(response).error().context("calling " + std::string(kHealthPath)));
    std::string body = utf8_lossy(response->body);
    // 204 passes and 302 fails.
    if (response->status < 200 || response->status > 299)
      return fail("VPS health check returned " + api::status_text(response->status) + ": " + body);
    return Json(std::move(body));
  });
}

}  // namespace quillmar::commands
