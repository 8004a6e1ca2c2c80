#pragma once
// processing_inspect_detection: a stored face's nearest subjects among every reference
// embedding, best first, for the person reviewing its match. Reads only; needs no engine.

#include <cstdint>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

inline constexpr uint64_t kDefaultInspectTopK = 10;

// The DetectionInspection answer for `detection_id` with at most `top_k` candidates.
Result<Json> inspect_detection(db::DbPool& pool, int64_t detection_id, uint64_t top_k);

Result<Json> cmd_processing_inspect_detection(CommandContext& ctx);

}  // namespace quillmar::commands
