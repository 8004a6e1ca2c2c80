#pragma once
// Pacing a long scan inside SQLite. A statement that visits many rows to hand out few (a walk in
// an index's order that keeps only the rows passing a test) would otherwise either hand every
// row out, paying a step per row, or run unchecked until its next kept row. It calls
// quillmar_pace(?N, kept) in its WHERE clause for every row it visits, with ?N bound to a
// RowPace: the call counts the visit and passes the row when `kept` is true, or when the visits
// reach `stop_at` or the clock `until`, so the caller gets control back on time and can go on
// stepping later from the row after. The first `pass_over` kept rows are only counted (a page's
// offset), as the statement's own OFFSET would skip them. Every visit is counted, never a sample
// of them: a set that takes over from a walk skips exactly that many assets of page order, so a
// call left out on some rows (to save its cost) would hand out a wrong page, and saves little (a
// walk of a rare text on one drive took the same time in the sqlite3 shell with a function call
// per row as without).

#include <chrono>
#include <cstdint>
#include <limits>

namespace quillmar::db {

struct RowPace {
  using Clock = std::chrono::steady_clock;
  int64_t visits = 0;  // rows the statement has visited
  int64_t kept = 0;    // of them, rows kept
  int64_t pass_over = 0;
  int64_t stop_at = std::numeric_limits<int64_t>::max();
  Clock::time_point until = Clock::time_point::max();
  bool last_kept = false;  // whether the row handed out last was kept (past `pass_over`), else a
                           // stop

  // Whether the visits or the clock have reached the stop.
  bool stopped() const { return visits >= stop_at || Clock::now() >= until; }
};

// The pointer type SQLite checks for RowPace values.
inline constexpr const char* kRowPaceType = "quillmar_row_pace";

}  // namespace quillmar::db
