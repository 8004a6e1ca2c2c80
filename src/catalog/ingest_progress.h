#pragma once
// The "catalog-ingest-progress" event that ingest and preview regeneration send to the page.

#include <cstdint>
#include <string>

#include "core/app.h"

namespace quillmar::catalog {

inline constexpr const char* kIngestProgressEvent = "catalog-ingest-progress";

struct IngestProgress {
  std::string phase;  // "scan", "metadata", "ingest", "done", "regenerate"
  uint64_t done = 0;
  uint64_t total = 0;
  std::string current;
};

// Sends the event with {phase, done, total, current} in that order; a failed send is dropped.
void emit_ingest_progress(const AppHandle& app, const IngestProgress& progress);
void emit_ingest_progress(const AppHandle& app, std::string phase, uint64_t done, uint64_t total,
                          std::string current);

}  // namespace quillmar::catalog
