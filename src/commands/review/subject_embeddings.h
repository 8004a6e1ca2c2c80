#pragma once
// A subject's reference embeddings: the list (alternates resolved to their detection's photo
// and box), delete, and the counts.

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/command.h"

namespace quillmar::commands {

// The detection id of an "alternate:detection_id=N" reference path: N as a signed decimal
// (optional sign, digits only, no overflow); none for any other text.
std::optional<int64_t> parse_alternate_detection_id(std::string_view source_image_path);

Result<Json> cmd_processing_list_subject_embeddings(CommandContext& ctx);
Result<Json> cmd_processing_delete_subject_embedding(CommandContext& ctx);
Result<Json> cmd_processing_subject_embedding_counts(CommandContext& ctx);
Result<Json> cmd_processing_subject_embedding_count(CommandContext& ctx);

}  // namespace quillmar::commands
