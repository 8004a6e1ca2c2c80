#pragma once
// Packing photo files into one flat zip archive: most files byte for byte, a JPEG with a real
// stored crop re-encoded at its cropped size, and on request a raw photo followed by its XMP
// sidecar. A file that fails becomes its own outcome and the run goes on.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "image/photo_crop.h"
#include "zip_export/entry_pipeline.h"

namespace quillmar::zip_export {

class ZipWriter;

struct ZipFileOutcome {
  std::string source_path;
  uint64_t bytes = 0;
  bool ok = false;
  std::optional<std::string> error;
};

struct ZipExportResult {
  std::string status;  // "success", "partial" or "failed"
  uint64_t success_count = 0;
  uint64_t failure_count = 0;
  uint64_t total_bytes = 0;
  std::vector<ZipFileOutcome> outcomes;
  std::string output_path;
};
Json zip_export_result_json(const ZipExportResult& result);

// The entry name for `file_name` given the names already used: the name itself, else
// "{stem}_{n}{suffix}" for n = 1..9999, else "{stem}_dup{suffix}". Reserves the answer.
std::string unique_entry_name(std::set<std::string>& used, const std::string& file_name);

// One entry copied from a file in 64 KiB chunks; answers the bytes copied. A failure after the
// entry started cuts the archive back to that entry's start.
Result<uint64_t> copy_file_into_zip(ZipWriter& zip, const std::string& source,
                                    const std::string& entry_name);

// The blocking job. The archive is staged beside `output_path` before any photo is read (a path
// that cannot take it ends the job with "creating zip {}" at once) and moved into place when
// complete and synced, so a failed run leaves whatever was there before. Entries are read,
// cropped and deflated ahead on `options.threads` workers (see entry_pipeline.h for the memory
// bound) and written in request order; the archive's bytes do not depend on the thread count.
Result<ZipExportResult> build_zip_archive(const std::vector<std::string>& paths,
                                          const std::string& output_path, bool embed_metadata,
                                          const std::map<std::string, image::PhotoCrop>& crops,
                                          const PipelineOptions& options = {});

}  // namespace quillmar::zip_export
