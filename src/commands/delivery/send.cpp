/*
 * Sends a batch of files to one FTP destination and keeps a row in `ftp_sends` that follows it
 * from 'running' to its final status. The command gathers everything that can fail early, inserts
 * the row, loads the crops, runs the transfer on the blocking pool and then closes the row with
 * either the outcomes or the error chain. Rows left 'running' by an earlier run of the program are
 * closed by a separate start-up step.
 */
#include "commands/delivery/send.h"

#include <exception>

#include "commands/delivery/destinations.h"
#include "commands/delivery/passwords.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "db/pool.h"
#include "store/crops.h"

namespace quillmar::commands {

using namespace quillmar::ftp;

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::ftp";

// Shared by the stored list and the page's answer, so both have the same keys; a missing error is
// written as null, not left out.
Json outcome_json(const StoredOutcome& o) {
  return Json{{"source_path", o.source_path},
              {"bytes", o.bytes},
              {"ok", o.ok},
              {"error", o.error ? Json(*o.error) : Json(nullptr)}};
}

// The destination's name and host are copied into the row, so the log entry does not depend on the
// destination's row for them.
Result<int64_t> insert_send_row(db::DbPool& pool, const FtpDestination& d, size_t file_count,
                                const std::string& file_paths_json) {
  // One handle serves both calls because the last rowid belongs to the connection that made the
  // insert.
  auto conn = pool.writer();
  QTRY_VOID(conn->exec_params(
      "INSERT INTO ftp_sends (destination_id, destination_name, destination_host, file_count, "
      "file_paths_json, status) VALUES (?1, ?2, ?3, ?4, ?5, 'running')",
      d.id, d.name, d.host, static_cast<int64_t>(file_count), file_paths_json));
  return conn->last_insert_rowid();
}

// Closes the row whatever the result was: a null `error` is stored as NULL, and `outcomes` must
// already be JSON text, with "[]" for none.
Status finish_send_row(db::DbPool& pool, int64_t id, std::string_view status, uint64_t successes,
                       uint64_t failures, uint64_t total_bytes,
                       const std::optional<std::string>& error, const std::string& outcomes) {
  QTRY_VOID(pool.writer()->exec_params(
      "UPDATE ftp_sends SET status = ?2, success_count = ?3, failure_count = ?4, "
      "total_bytes = ?5, error = ?6, outcomes_json = ?7, finished_at = CURRENT_TIMESTAMP "
      "WHERE id = ?1",
      id, status, static_cast<int64_t>(successes), static_cast<int64_t>(failures),
      static_cast<int64_t>(total_bytes), error, outcomes));
  return {};
}

// The password comes in separately because it is resolved from the secrets store and not taken
// from the destination.
SendSettings settings_for(const FtpDestination& d, std::string password) {
  SendSettings s;
  s.host = d.host;
  s.port = d.port;
  s.username = d.username;
  s.password = std::move(password);
  s.secure = d.secure;
  s.remote_path = d.remote_path;
  s.max_long_edge = d.max_long_edge;
  s.jpeg_quality = d.jpeg_quality;
  s.embed_metadata = d.embed_metadata;
  s.watermark = {d.watermark_image_path, d.watermark_position, d.watermark_opacity,
                 d.watermark_scale_pct};
  return s;
}

// The job on the blocking pool; a fault that escapes it ends as "send task join: …".
Result<ftp::SendResult> run_on_blocking_pool(CommandContext& ctx, SendSettings settings,
                                             CropMap crops, std::vector<std::string> paths) {
  // The closure owns the settings, crops and paths, so the job holds no references into the
  // command's locals.
  return run_blocking(
      ctx.app(), "send task join: ",
      [settings = std::move(settings), crops = std::move(crops), paths = std::move(paths)] {
        return ftp::run_send(settings, crops, paths);
      },
      "unknown fault");
}

}  // namespace

// This text goes into `outcomes_json` of the send's row, where the sent-status query later looks
// for delivered paths.
Result<std::string> outcomes_json(const std::vector<ftp::StoredOutcome>& outcomes) {
  Json list = Json::array();
  for (const auto& o : outcomes) list.push_back(outcome_json(o));
  return with_context(to_json_text(list), "encoding outcomes");
}

Json send_summary_json(int64_t send_id, const SendResult& r) {
  Json outcomes = Json::array();
  for (const auto& o : r.outcomes) outcomes.push_back(outcome_json(o));
  return Json{{"send_id", send_id},
              {"status", r.status},
              {"success_count", r.success_count},
              {"failure_count", r.failure_count},
              {"total_bytes", r.total_bytes},
              {"outcomes", std::move(outcomes)}};
}

Result<Json> cmd_ftp_send(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("destinationId"));
  auto paths = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("filePaths")));
  if (paths.empty()) return fail("no files selected");
  // The destination, the password and the encoded path list are all settled before the insert, so
  // a missing destination or password returns an error without leaving a row in the log.
  auto dest = QTRY(load_destination(*pool, id));
  if (!dest) return fail("destination " + std::to_string(id) + " not found");
  std::string password = QTRY(resolve_password(id));
  std::string paths_json = QTRY(with_context(to_json_text(Json(paths)), "encoding file paths"));
  const int64_t send_id = QTRY(insert_send_row(*pool, *dest, paths.size(), paths_json));

  ftp::CropMap crops;
  // A path for which no crop is loaded gets no entry in the map.
  for (const auto& path : paths)
    if (auto crop = store::load_crops(*pool->writer(), path)) crops[path] = std::move(*crop);

  // `paths` is copied, not moved, because the failure branch below still needs its size.
  auto result =
      run_on_blocking_pool(ctx, settings_for(*dest, std::move(password)), std::move(crops), paths);
  if (!result) {
    // Failed as a whole (or the job died): nothing is known to have arrived.
    const std::string chain = result.error().chain();
    // Every file counts as failed: a batch of 12 is stored with 0 successes, 12 failures, 0 bytes
    // and an empty outcome list.
    QTRY_VOID(finish_send_row(*pool, send_id, "failed", 0, paths.size(), 0, chain, "[]"));
    return fail(chain);
  }
  std::string outcomes = QTRY(outcomes_json(result->outcomes));
  // Files that failed one by one are described in the outcomes, so the row's own error stays NULL
  // here.
  QTRY_VOID(finish_send_row(*pool, send_id, result->status, result->success_count,
                            result->failure_count, result->total_bytes, std::nullopt, outcomes));
  return send_summary_json(send_id, *result);
}

// Must run before the first send of this run starts, since the update matches every 'running' row
// and would also mark a live one. It returns nothing, so a database error here does not stop the
// caller.
void fail_interrupted_sends(db::DbPool& pool) {
  auto marked = pool.writer()->exec_params(
      "UPDATE ftp_sends SET status = 'failed', failure_count = file_count, error = ?1, "
      "finished_at = CURRENT_TIMESTAMP WHERE status = 'running'",
      std::string_view("interrupted"));
  if (!marked)
    LOG_WARN(kTarget, "marking interrupted sends failed: {}", marked.error().chain());
  else if (*marked > 0)
    LOG_INFO(kTarget, "{} send(s) cut off when the program stopped marked failed", *marked);
}

}  // namespace quillmar::commands
