#pragma once
// The admission gate for new reference embeddings of a subject: refuses a subject at the
// alternate-reference cap, a near duplicate of a stored reference, and a face too unlike the
// subject's references as a whole. It only reads, on a connection the caller holds.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::face {

inline constexpr int64_t kReferenceCap = 3;
inline constexpr float kNearDuplicateSimilarity = 0.95f;
inline constexpr float kMinPrototypeSimilarity = 0.45f;

// Where an alternate reference promoted from detection `id` came from.
std::string alternate_reference_path(int64_t detection_id);

struct GateVerdict {
  bool admitted = true;
  std::string refusal;  // the message for the user when not admitted
};

// Admitted, refused with a message, or failed with a database or candidate decoding error.
Result<GateVerdict> check_reference_gate(db::Connection& conn, int64_t subject_id,
                                         std::span<const uint8_t> candidate_blob,
                                         const std::string& model_version);

}  // namespace quillmar::face
