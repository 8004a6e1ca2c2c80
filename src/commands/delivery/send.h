#pragma once
// `ftp_send`: one batch to one destination, logged as one row of `ftp_sends` that is written
// 'running' before any network work and finished with the outcomes.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command.h"
#include "ftp/send_job.h"

namespace quillmar::db {
class DbPool;
}

namespace quillmar::commands {

// The compact JSON array of outcomes, keys source_path, bytes, ok, error.
Result<std::string> outcomes_json(const std::vector<ftp::StoredOutcome>& outcomes);

// The page's answer: send_id, status, the three counts and the outcomes.
Json send_summary_json(int64_t send_id, const ftp::SendResult& result);

Result<Json> cmd_ftp_send(commands::CommandContext& ctx);

// At start-up: a send still 'running' was cut off when the program stopped and can never
// finish; it is marked failed with the error "interrupted". Failures are logged.
void fail_interrupted_sends(db::DbPool& pool);

}  // namespace quillmar::commands
