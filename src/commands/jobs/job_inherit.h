#pragma once
// A new job of a folder shot before starts with that folder's roster and team kit: each half
// copies from its own most recent other job of the same folder text (of any organization).

#include <cstdint>
#include <string>

#include "db/sqlite.h"

namespace quillmar::commands {

// Runs both halves on the held writer, statement by statement without a transaction. A failing
// half is logged as a warning and never fails the caller.
void inherit_from_prior_jobs(db::Connection& conn, int64_t job_id, const std::string& folder);

}  // namespace quillmar::commands
