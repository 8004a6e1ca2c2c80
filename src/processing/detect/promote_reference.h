#pragma once
// Promotion of a face detection to an alternate reference of its matched subject.

#include <cstdint>
#include <string>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::processing {

// Answers the id of the alternate reference: the existing one for this detection and subject,
// or a new row the gate admitted. At the cap, refuses with "AT_REFERENCE_CAP" unless
// `auto_evict`, which first deletes the weakest alternate. The eviction, the gate and the
// insert share one transaction, so a refused candidate costs no reference; an eviction is
// logged once it has committed. `conn` is held.
Result<int64_t> promote_detection_as_reference(db::Connection& conn, int64_t detection_id,
                                               bool auto_evict, const std::string& model_version);

}  // namespace quillmar::processing
