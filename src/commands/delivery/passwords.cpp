/*
 * Stores, clears and resolves the password of an FTP destination, and tries a login with it. The
 * secret and the row's `password_present` flag live in two places, so the set and clear commands
 * change the secret first and the flag second. The test command loads the row, resolves the
 * password, connects on a blocking task and records the result in the row before it answers.
 */
#include "commands/delivery/passwords.h"

#include <fmt/format.h>

#include "commands/delivery/destinations.h"
#include "core/blocking_task.h"
#include "core/text.h"
#include "secrets/secrets.h"

namespace quillmar::commands {

using namespace quillmar::ftp;

Status set_password_present(db::DbPool& pool, int64_t id, bool present) {
  QTRY(pool.writer()->exec_params(
      "UPDATE ftp_destinations SET password_present = ?1, updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?2",
      present, id));
  return {};
}

Result<std::string> resolve_password(int64_t id) {
  const std::string name = password_secret_name(id);
  // A store that cannot be read ends the call here with its own error; only a successful read that
  // finds nothing goes on to the older entry.
  auto stored = QTRY(secrets::secrets_get(name));
  if (stored) return std::move(*stored);
  const std::string legacy_id = std::to_string(id);
  auto legacy = secrets::read_legacy_ftp_credential(legacy_id);
  // A failed read of the older entry and a missing one get the same answer, so callers see only
  // that no password is configured.
  if (!legacy || !*legacy) return fail(std::string(kPasswordNotConfigured));
  // The old entry goes only once the new home holds the password.
  if (secrets::secrets_set(name, **legacy)) secrets::remove_legacy_ftp_credential(legacy_id);
  // Returned even if the copy into the secrets store failed: the old entry is then still in place,
  // and the next call tries the move again.
  return std::move(**legacy);
}

Status run_connection_test(const ConnectionTarget& target, const std::string& password,
                           const FtpClientOptions& options) {
  // The check looks at the trimmed text, so a host made of blanks fails before any network work.
  if (trim_white_space(target.host).empty()) return fail("host is empty");
  ftp::FtpConnection conn = QTRY(connect_and_login(target.host, target.port, target.username,
                                                   password, target.secure, options));
  if (auto noop = ftp::send_noop(conn); !noop)
    return fail(std::move(noop).error().context("NOOP failed"));
  ftp::close_connection(std::move(conn));
  return {};
}

Result<Json> cmd_ftp_destinations_set_password(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto password = QTRY(ctx.arg<std::string>("password"));
  if (password.empty()) return fail("password is empty");
  // If the store refuses the password, the command ends before the flag is touched and the row
  // keeps its previous state.
  if (auto set = secrets::secrets_set(password_secret_name(id), password); !set)
    return fail(set.error().outermost());
  QTRY_VOID(set_password_present(*pool, id, true));
  return nullptr;
}

Result<Json> cmd_ftp_destinations_clear_password(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  if (auto cleared = clear_stored_password(id); !cleared) return fail(cleared.error().outermost());
  QTRY_VOID(set_password_present(*pool, id, false));
  return nullptr;
}

Result<Json> cmd_ftp_destinations_test(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto destination = QTRY(load_destination(*pool, id));
  if (!destination) return fail(fmt::format("destination {} not found", id));
  auto password = resolve_password(id);
  if (!password) return fail(password.error().outermost());

  ConnectionTarget target{destination->host, destination->port, destination->username,
                          destination->secure};
  // Two kinds of failure are kept apart. An error in `outcome` means the task itself broke, and
  // nothing is recorded; a failed connection or login is an ordinary value that holds the error
  // chain. The closure owns copies of the target and password.
  auto outcome = run_blocking(ctx.app(), "test task join: ",
                              [target, pw = *password]() -> Result<std::optional<std::string>> {
                                auto tested = run_connection_test(target, pw);
                                if (tested) return std::optional<std::string>{};
                                return std::optional<std::string>(tested.error().chain());
                              });
  if (!outcome) return fail(outcome.error().outermost());

  const std::optional<std::string>& failure = *outcome;
  // `failure` fills both columns: when empty, the test counts as passed and the error becomes
  // NULL, which clears the text of an earlier failed test.
  QTRY(pool->writer()->exec_params(
      "UPDATE ftp_destinations SET last_tested_at = CURRENT_TIMESTAMP, last_test_ok = ?1, "
      "last_test_error = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
      !failure, failure, id));
  Json out = Json::object();
  out["ok"] = !failure;
  out["error"] = failure ? Json(*failure) : Json(nullptr);
  return out;
}

}  // namespace quillmar::commands
