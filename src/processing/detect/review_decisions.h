#pragma once
// The review decisions on one face detection: confirm the suggested subject, reject it, or put
// another subject on the face. Each keeps the photo's tags in step and drops the alternate
// reference promoted from a face that is no longer its subject's.

#include <cstdint>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::processing {

// `conn` is the writer, held by the caller for the whole call. The decision's writes run in one
// deferred transaction: a failing statement answers its database error and leaves nothing of the
// decision behind. A detection that cannot be read answers "detection <id> not found".

// Marks the face 'confirmed' and tags its subject on the photo as 'auto_approved' (replacing any
// tag of that subject). Refused with "detection has no candidate match" for a face without one.
Status confirm_detection(db::Connection& conn, int64_t detection_id);

// Marks the face 'rejected'. Its subject's automatic tag goes when no other accepted face of that
// subject remains on the photo; a hand-made tag stays.
Status reject_detection(db::Connection& conn, int64_t detection_id);

// Puts `subject_id` on the face as 'reassigned' and tags it on the photo. The old subject's
// 'auto_approved' tag goes only when no other accepted face of it remains on the photo.
Status reassign_detection(db::Connection& conn, int64_t detection_id, int64_t subject_id);

}  // namespace quillmar::processing
