#pragma once
// Small text files the page shows as they are (notes, CSV previews), read whole as UTF-8.

#include <cstdint>
#include <string>

#include "commands/command.h"

namespace quillmar::commands {

inline constexpr uint64_t kTextFileLimit = 16777216;  // 16 MiB; a file of exactly this is read

// The content, or "stat failed: …", "file too large (N bytes, max 16777216)", "read failed: …".
Result<std::string> read_text_file(const std::string& path, uint64_t limit = kTextFileLimit);

Result<Json> cmd_fs_read_text_file(CommandContext& ctx);

}  // namespace quillmar::commands
