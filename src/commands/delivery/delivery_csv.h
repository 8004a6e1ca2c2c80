#pragma once
// The delivery CSV: one line per file of each send (LF line ends, the shared field quoting),
// for the sends started in a range or for one send.

#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/delivery/send_log.h"

namespace quillmar::commands {

// The final name of `path` under Windows rules ("\" and "/" both separate; drive, share and
// root are not names; "." dropped; a trailing separator ignored); the whole path when it has
// no final name.
std::string delivery_filename(const std::string& path);

// The file's whole text: the header, then each send's lines.
std::string delivery_csv_text(const std::vector<commands::FtpSendRow>& sends);

Result<Json> cmd_delivery_csv_export_for_range(CommandContext& ctx);
Result<Json> cmd_delivery_csv_export_for_send(CommandContext& ctx);

}  // namespace quillmar::commands
