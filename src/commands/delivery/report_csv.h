#pragma once
// `reports_write_csv`: a table the page hands over written as CSV with CRLF line ends and the
// shared field quoting.

#include <string>
#include <vector>

#include "commands/command.h"

namespace quillmar::commands {

std::string report_csv_text(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows);

Result<Json> cmd_reports_write_csv(CommandContext& ctx);

}  // namespace quillmar::commands
