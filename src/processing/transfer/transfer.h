#pragma once
// Copying or moving a list of files into one folder. In copy mode a JPEG can be cropped,
// shrunk to a long edge and re-encoded on the way; everything else travels byte for byte.
// A taken name gets a letter suffix; nothing in the destination is ever replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "image/fit.h"
#include "processing/transfer/batch.h"

namespace quillmar::processing {

struct TransferRequest {
  std::vector<std::string> paths;
  std::string dest;
  std::string mode;
  bool apply_crops = false;
  int64_t max_long_edge = 0;  // 0 or less: no resizing
  std::optional<uint8_t> jpeg_quality;
};

// The size a w x h image is shrunk to for a long edge of `long_edge`: the box from a
// single-precision scale, then the aspect-kept fit into it (50 x 13 at 44 gives 42 x 11).
image::Size shrink_size(image::Size size, int64_t long_edge);

// The quality a transform encodes at: 92 when none was chosen (absent or 0), else clamped to
// 60..100.
uint8_t effective_quality(std::optional<uint8_t> chosen);

// Fails only with "invalid mode: {}" or when `dest` cannot be created; per-item failures are
// in the answer.
Result<BatchResult> transfer_files(db::DbPool& pool, const TransferRequest& request);

}  // namespace quillmar::processing
