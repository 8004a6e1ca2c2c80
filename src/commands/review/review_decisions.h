#pragma once
// processing_confirm_face, processing_reject_face, processing_reassign_face: the photographer's
// decision on one face of the review queue.

#include <cstdint>
#include <functional>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

Result<Json> cmd_processing_confirm_face(CommandContext& ctx);
Result<Json> cmd_processing_reject_face(CommandContext& ctx);
Result<Json> cmd_processing_reassign_face(CommandContext& ctx);

// Writes the photo file after a confirm or reassign; the commands pass `embed_on_confirm`.
using EmbedStep = std::function<void(int64_t detection_id)>;

// The confirm as the command runs it: the decision under one hold of the writer, then the kit
// colour sample and the embed, neither of which can fail it.
Status confirm_face(db::DbPool& pool, const AppHandle& app, int64_t detection_id,
                    const EmbedStep& embed);
// The reassign as the command runs it: the decision, then the embed.
Status reassign_face(db::DbPool& pool, int64_t detection_id, int64_t subject_id,
                     const EmbedStep& embed);

}  // namespace quillmar::commands
