#pragma once
// Destination passwords (kept in the secrets store under "ftp/<id>", moved there from the
// credential store of older installations on first use) and the connection test.

#include <cstdint>
#include <string>

#include "commands/command.h"
#include "db/pool.h"
#include "ftp/client.h"

namespace quillmar::commands {

inline constexpr std::string_view kPasswordNotConfigured = "password not configured — set it first";

// Sets `password_present` and `updated_at`; an id without a row changes nothing.
Status set_password_present(db::DbPool& pool, int64_t id, bool present);

// The destination's password: the secrets store first, then the older credential-store entry,
// which is moved into the secrets store (and only then deleted).
Result<std::string> resolve_password(int64_t id);

struct ConnectionTarget {
  std::string host;
  int64_t port = 21;
  std::string username;
  bool secure = false;
};

// Connects, logs in and exchanges a NOOP; the failure as an error chain.
Status run_connection_test(const ConnectionTarget& target, const std::string& password,
                           const ftp::FtpClientOptions& options = {});

Result<Json> cmd_ftp_destinations_set_password(CommandContext& ctx);
Result<Json> cmd_ftp_destinations_clear_password(CommandContext& ctx);
Result<Json> cmd_ftp_destinations_test(CommandContext& ctx);

}  // namespace quillmar::commands
