#pragma once
// Bringing files from a card or folder into a destination under names the page worked out,
// copying or moving them with their rating and, on request, their XMP sidecar (beside a raw
// file, or written into an image file), then re-indexing them for search.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "processing/transfer/batch.h"

namespace quillmar::processing {

// The positions of the names at which something exists in `dest` (links followed).
std::vector<uint64_t> taken_target_names(const std::string& dest,
                                         const std::vector<std::string>& names);

struct IngestRequest {
  std::vector<std::string> paths;
  std::vector<std::string> target_names;
  std::string dest;
  std::string mode;
  bool xmp_overwrite = false;
};

// `exiftool` present: sidecars are carried and new files re-indexed.
Result<BatchResult> ingest_files(db::DbPool& pool, const IngestRequest& request,
                                 const std::optional<std::filesystem::path>& exiftool);

}  // namespace quillmar::processing
