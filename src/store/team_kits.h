#pragma once
// Team kit colours: per job, the colours each team (category) wears, and the job's team-colour
// switch. The detection job calls the three connection-level reads and writes under its own
// hold of the writer.

#include <cstdint>
#include <map>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_decode.h"
#include "db/sqlite.h"

namespace quillmar::store {

// Category id -> that team's colours (0xRRGGBB), ascending. Only teams with a colour are keys.
using TeamKit = std::map<int64_t, std::vector<int64_t>>;

Result<TeamKit> load_job_team_kit(db::Connection& conn, int64_t job_id);
// Whether the job's switch is on. No job, or a failed read, is off.
bool job_team_color_filter_enabled(db::Connection& conn, int64_t job_id);
// Sets the switch; the number of changed rows is not looked at.
Status set_team_color_filter(db::Connection& conn, int64_t job_id, bool on);

}  // namespace quillmar::store
