#pragma once
// The per-photo analysis of a detection run and the executor that keeps at most six of them in
// flight, handing their outcomes to the job in finishing order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/error.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "processing/detect/galleries.h"

namespace quillmar::processing {

inline constexpr size_t kPhotosInFlight = 6;

struct PhotoDetectOutcome {
  std::string file_path;
  int64_t photo_id = 0;
  std::variant<face::FaceAnalysis, std::string> result;  // the faces, or an error text
};

// Reads the photo (or its cached raw preview, falling back to the photo silently) and runs
// the face analysis on the blocking pool. Never touches the database.
PhotoDetectOutcome local_detect_task(const AppHandle& app, const std::string& file_path,
                                     std::shared_ptr<const face::LocalEngine> engine,
                                     int64_t photo_id, bool local_ready);

using PhotoTask = std::function<PhotoDetectOutcome(const PhotoToDo&)>;
using OutcomeHandler = std::function<Status(PhotoDetectOutcome)>;

// Starts `task` for the first `limit` photos on the runtime's workers, then one more each time
// an outcome has been handled. A task that throws becomes an error outcome for its photo. A
// handler error stops the run at once: outcomes still arriving are dropped.
Status run_photo_tasks(Runtime& runtime, const std::vector<PhotoToDo>& photos, size_t limit,
                       PhotoTask task, const OutcomeHandler& handle);

}  // namespace quillmar::processing
