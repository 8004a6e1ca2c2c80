#pragma once
// The kit colour a confirmed face teaches its team: the chest below the face on the photo's
// stored pixel grid (the box fractions refer to it), its dominant non-skin colour stored as a
// 'confirmed' sample of the subject's category.

#include <cstdint>

#include "core/app.h"
#include "db/pool.h"

namespace quillmar::processing {

// Runs after the confirm released the writer; each read and the insert take it on their own.
// Never fails: a missing row, subject without category, empty chest or colourless crop ends the
// sample silently; a decode or insert failure is logged.
void sample_confirmed_face_color(db::DbPool& pool, const AppHandle& app, int64_t detection_id);

}  // namespace quillmar::processing
