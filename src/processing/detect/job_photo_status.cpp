/*
 * Writes a job photo's status and the details that go with it in one UPDATE.
 */
#include "processing/detect/job_photo_status.h"

namespace quillmar::processing {

Status set_job_photo_status(db::Connection& conn, int64_t photo_id, std::string_view status,
                            const std::optional<std::string>& error_message,
                            const std::optional<std::string>& stamped_values) {
  // The columns are replaced together, so an earlier error message does not survive a later
  // success.
  QTRY(conn.exec_params(
      "UPDATE job_photos SET status = ?1, error_message = ?2, stamped_values = ?3, "
      "processed_at = CURRENT_TIMESTAMP WHERE id = ?4",
      status, error_message, stamped_values, photo_id));
  return {};
}

}  // namespace quillmar::processing
