#pragma once
// What every catalogue task (ingest, preview regeneration, the size estimate) shares: the one
// process-wide cancel flag, the busy flag that admits one task at a time, and the rule for
// the number of worker threads.

#include <atomic>
#include <string_view>

namespace quillmar::catalog {

// Set by catalog_ingest_cancel; cleared by every ingest and regeneration when it starts;
// read by the workers before each item.
inline std::atomic<bool> CATALOG_CANCEL{false};
// Set while an ingest or a regeneration runs.
inline std::atomic<bool> CATALOG_TASK_BUSY{false};

inline constexpr std::string_view kIngestBusyMessage =
    "A catalog ingest is already running \xE2\x80\x94 watch the tasks tray.";
inline constexpr std::string_view kTaskBusyMessage =
    "A catalog task is already running \xE2\x80\x94 watch the tasks tray.";

// Holds CATALOG_TASK_BUSY for one task; taken by atomic exchange so the check and the set
// are one step. Releases the flag when it goes out of scope, whatever the outcome.
class CatalogTaskSlot {
 public:
  static CatalogTaskSlot try_take() { return CatalogTaskSlot(!CATALOG_TASK_BUSY.exchange(true)); }
  CatalogTaskSlot(CatalogTaskSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
  CatalogTaskSlot(const CatalogTaskSlot&) = delete;
  CatalogTaskSlot& operator=(const CatalogTaskSlot&) = delete;
  CatalogTaskSlot& operator=(CatalogTaskSlot&&) = delete;
  ~CatalogTaskSlot() {
    if (held_) CATALOG_TASK_BUSY.store(false);
  }
  explicit operator bool() const { return held_; }

 private:
  explicit CatalogTaskSlot(bool held) : held_(held) {}
  bool held_;
};

// Logical processors minus 2, at least 2 and at most 8; 4 when the count reads 0.
constexpr unsigned catalog_worker_count_for(unsigned logical_processors) {
  if (logical_processors == 0) return 4;
  unsigned n = logical_processors < 2 ? 0 : logical_processors - 2;
  if (n < 2) n = 2;
  if (n > 8) n = 8;
  return n;
}
// The rule applied to the processor count this machine reports.
unsigned catalog_worker_count();

}  // namespace quillmar::catalog
