#pragma once
// The jersey-number re-index: reads the number again from each subject's headshot (after a
// face check on the blocking pool) and writes it into the subject, one progress event per
// subject.

#include <cstdint>
#include <optional>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"

namespace quillmar::processing {

struct ReindexOcrResult {
  uint64_t total = 0, updated = 0, no_digits = 0, skipped_no_source = 0, errored = 0;
  Json to_json() const;
};

// Every subject of the organization, or of all organizations when none is given. Only the
// selection failing is an error; each subject's failure is its own status.
Result<ReindexOcrResult> reindex_jersey_numbers(const AppHandle& app, db::DbPool& pool,
                                                std::optional<int64_t> organization_id);

}  // namespace quillmar::processing
