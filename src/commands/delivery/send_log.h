#pragma once
// Read-only queries over the send log: the latest sends, the sends started in a range of
// texts, one send, and which files have already been delivered where.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

// One `ftp_sends` row, read by position in the shared column order.
struct FtpSendRow {
  int64_t id = 0;
  std::optional<int64_t> destination_id;
  std::string destination_name;
  std::string destination_host;
  int64_t file_count = 0;
  int64_t success_count = 0;
  int64_t failure_count = 0;
  int64_t total_bytes = 0;
  std::string status;
  std::optional<std::string> error;
  std::string file_paths_json;
  std::string outcomes_json;
  std::string started_at;
  std::optional<std::string> finished_at;
};

Json to_json(const FtpSendRow& row);

// Newest first (started_at, then id, descending); a negative limit reads every send.
Result<std::vector<FtpSendRow>> list_sends(db::DbPool& pool, int64_t limit);
// Oldest first; each bound compared as text and left open when absent.
Result<std::vector<FtpSendRow>> list_sends_by_range(db::DbPool& pool,
                                                    const std::optional<std::string>& from,
                                                    const std::optional<std::string>& to);
Result<std::optional<FtpSendRow>> get_send(db::DbPool& pool, int64_t id);

// Where and when each of `paths` was delivered. `Scanned` reads only the columns it needs and
// scans each outcome list once; `Plain` runs the list query and the JSON library's parser, the
// reading the scanned form must answer alike (tests and the benchmark compare the two).
enum class SentStatusForm { Scanned, Plain };
Result<Json> sent_status(db::DbPool& pool, const std::vector<std::string>& paths,
                         SentStatusForm form = SentStatusForm::Scanned);

Result<Json> cmd_ftp_sends_list(CommandContext& ctx);
Result<Json> cmd_ftp_sends_list_by_range(CommandContext& ctx);
Result<Json> cmd_ftp_sends_get(CommandContext& ctx);
Result<Json> cmd_ftp_sent_status(CommandContext& ctx);

}  // namespace quillmar::commands
