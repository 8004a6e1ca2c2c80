#pragma once
// The one writer of a job photo's status row, shared by the detection job, the embed job and
// the photo-subject commands. The caller holds the writer connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::processing {

// Sets status, error message and stamped values of one job photo and stamps `processed_at`.
// An id that names no row is not an error.
Status set_job_photo_status(db::Connection& conn, int64_t photo_id, std::string_view status,
                            const std::optional<std::string>& error_message,
                            const std::optional<std::string>& stamped_values);

}  // namespace quillmar::processing
