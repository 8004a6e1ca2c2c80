#include "catalog/ingest_progress.h"

namespace quillmar::catalog {

void emit_ingest_progress(const AppHandle& app, const IngestProgress& p) {
  Json payload = Json::object();
  payload["phase"] = p.phase;
  payload["done"] = p.done;
  payload["total"] = p.total;
  payload["current"] = p.current;
  try {
    app.emit(kIngestProgressEvent, payload);
  } catch (...) {
    // A page that cannot be told is no reason to stop the work.
  }
}

void emit_ingest_progress(const AppHandle& app, std::string phase, uint64_t done, uint64_t total,
                          std::string current) {
  emit_ingest_progress(app, IngestProgress{std::move(phase), done, total, std::move(current)});
}

}  // namespace quillmar::catalog
