#pragma once
// The ratings commands: read, set rating, set colour label (the database first, then the
// files' XMP), and the import that makes the database follow the files' XMP again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "store/ratings.h"

namespace quillmar::commands {

// "XMP-xmp:Rating" as stored: rounded half away from zero and held to 0..9 (the system's
// rating range); absent or unreadable text gives 0.
int32_t rating_from_xmp(const std::optional<std::string>& text);
// A colour class 1..8 ("+2" included) names the label; otherwise the label word, trimmed and
// case-folded, if it is one of the eight.
std::optional<std::string> label_from_xmp(const std::optional<std::string>& color_class,
                                          const std::optional<std::string>& label_word);

Result<Json> cmd_ratings_get_batch(CommandContext& ctx);
Result<Json> cmd_ratings_set_rating_batch(CommandContext& ctx);
Result<Json> cmd_ratings_set_color_batch(CommandContext& ctx);
Result<Json> cmd_ratings_import_from_xmp(CommandContext& ctx);

}  // namespace quillmar::commands
