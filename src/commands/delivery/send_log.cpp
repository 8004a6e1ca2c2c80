/*
 * Reads the `ftp_sends` log for the page, as lists of whole rows, as one row, or as a map from
 * file path to the deliveries that included it. The row queries share one column list and one
 * reader, which must agree by position. The sent status walks the sends from newest to oldest,
 * picks the wanted paths out of each stored outcome list and collects them in a `SentMap`; a
 * second, plainer route gives the same kind of answer through the full list query.
 */
#include "commands/delivery/send_log.h"

#include <limits>
#include <unordered_map>

#include "core/json_record.h"
#include "store/outcome_list.h"

namespace quillmar::commands {

namespace {

// The order here fixes the indexes in `read_send`, so a column added or moved must be changed in
// both. The text stops after the table name, and callers append their clauses with a leading
// space.
constexpr std::string_view kSendColumns =
    "SELECT id, destination_id, destination_name, destination_host, file_count, "
    "success_count, failure_count, total_bytes, status, error, file_paths_json, "
    "outcomes_json, started_at, finished_at FROM ftp_sends";

// Keeps NULL apart from an empty text, which comes back as a present but empty string.
std::optional<std::string> opt_text(const db::Statement& st, int i) {
  if (st.is_null(i)) return std::nullopt;
  return st.text(i);
}

// The columns that may be NULL are `destination_id`, `error` and `finished_at`; they are tested
// first, and the others are read directly.
FtpSendRow read_send(db::Statement& st) {
  FtpSendRow r;
  r.id = st.int64(0);
  if (!st.is_null(1)) r.destination_id = st.int64(1);
  r.destination_name = st.text(2);
  r.destination_host = st.text(3);
  r.file_count = st.int64(4);
  r.success_count = st.int64(5);
  r.failure_count = st.int64(6);
  r.total_bytes = st.int64(7);
  r.status = st.text(8);
  r.error = opt_text(st, 9);
  r.file_paths_json = st.text(10);
  r.outcomes_json = st.text(11);
  r.started_at = st.text(12);
  r.finished_at = opt_text(st, 13);
  return r;
}

Json or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

Json list_json(const std::vector<FtpSendRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

// What the sent status needs of one send with at least one success.
struct DeliveringSend {
  // The field order matters: `sent_status` fills this struct by position from the selected
  // columns.
  std::string destination_name;
  std::optional<std::string> finished_at;
  std::string outcomes_json;
};

Json sent_entry(const std::string& destination, const std::optional<std::string>& finished_at) {
  JsonRecord entry(2);
  entry.add("destination", destination);
  entry.add("finished_at", finished_at);
  return std::move(entry).take();
}

// Appends one entry per delivered path under that path, keys in first-found order.
class SentMap {
 public:
  void add(const std::string& path, const std::string& destination,
           const std::optional<std::string>& finished_at) {
    // `try_emplace` leaves an existing array alone, so a path is put into `order_` only at its
    // first delivery, and later ones just extend its array. If send 9 and then send 7 delivered
    // the same path, it has one key with two entries, that of 9 first.
    auto [it, fresh] = found_.try_emplace(path, Json::array());
    if (fresh) order_.push_back(path);
    it->second.push_back(sent_entry(destination, finished_at));
  }
  // Moves the arrays out of `found_`, so it is to be called once, after the last `add`.
  Json take() {
    JsonRecord out(order_.size());  // the map's keys are distinct
    for (const auto& path : order_) out.add(path, std::move(found_[path]));
    return std::move(out).take();
  }

 private:
  std::unordered_map<std::string, Json> found_;
  std::vector<std::string> order_;
};

// The Part's reading: every column of every send through the list query, each outcome list
// through the event parser.
Result<Json> sent_status_plain(db::DbPool& pool, const store::PathSet& wanted) {
  auto sends = QTRY(list_sends(pool, std::numeric_limits<int64_t>::max()));
  SentMap map;
  for (const auto& send : sends) {
    // The test is on the count and not on the status, so a send in which only some files arrived
    // still takes part.
    if (send.success_count == 0) continue;
    auto delivered = store::delivered_paths_plain(send.outcomes_json, wanted);
    if (!delivered) continue;  // an unreadable list skips that send only
    for (const auto& path : *delivered) map.add(path, send.destination_name, send.finished_at);
  }
  return map.take();
}

}  // namespace

Json to_json(const FtpSendRow& r) {
  return Json{{"id", r.id},
              {"destination_id", r.destination_id ? Json(*r.destination_id) : Json(nullptr)},
              {"destination_name", r.destination_name},
              {"destination_host", r.destination_host},
              {"file_count", r.file_count},
              {"success_count", r.success_count},
              {"failure_count", r.failure_count},
              {"total_bytes", r.total_bytes},
              {"status", r.status},
              {"error", or_null(r.error)},
              {"file_paths_json", r.file_paths_json},
              {"outcomes_json", r.outcomes_json},
              {"started_at", r.started_at},
              {"finished_at", or_null(r.finished_at)}};
}

// The id breaks ties between sends with the same `started_at`, which keeps the order stable. A
// limit of 0 gives an empty list.
Result<std::vector<FtpSendRow>> list_sends(db::DbPool& pool, int64_t limit) {
  return pool.writer()->query_all(
      std::string(kSendColumns) + " ORDER BY started_at DESC, id DESC LIMIT ?1", read_send, limit);
}

Result<std::vector<FtpSendRow>> list_sends_by_range(db::DbPool& pool,
                                                    const std::optional<std::string>& from,
                                                    const std::optional<std::string>& to) {
  // A null bound switches its half of the condition off, and both bounds are inclusive. As the
  // comparison is on text, an upper bound that is only the beginning of a stored value sorts
  // before it and leaves that send out.
  return pool.writer()->query_all(std::string(kSendColumns) +
                                      " WHERE (?1 IS NULL OR started_at >= ?1) AND (?2 IS NULL "
                                      "OR started_at <= ?2) ORDER BY started_at ASC, id ASC",
                                  read_send, from, to);
}

Result<std::optional<FtpSendRow>> get_send(db::DbPool& pool, int64_t id) {
  return pool.writer()->query_optional(std::string(kSendColumns) + " WHERE id = ?1", read_send, id);
}

Result<Json> cmd_ftp_sends_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto limit = QTRY(ctx.opt_arg<int64_t>("limit"));
  // Without a limit from the page, the latest 50 sends are returned.
  return list_json(QTRY(list_sends(*pool, limit.value_or(50))));
}

Result<Json> cmd_ftp_sends_list_by_range(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto from = QTRY(ctx.opt_arg<std::string>("fromIso"));
  auto to = QTRY(ctx.opt_arg<std::string>("toIso"));
  return list_json(QTRY(list_sends_by_range(*pool, from, to)));
}

Result<Json> cmd_ftp_sends_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto row = QTRY(get_send(*pool, id));
  // An unknown id is not an error: the page gets null.
  return row ? to_json(*row) : Json(nullptr);
}

Result<Json> sent_status(db::DbPool& pool, const std::vector<std::string>& paths,
                         SentStatusForm form) {
  const store::PathSet wanted(paths.begin(), paths.end());
  if (form == SentStatusForm::Plain) return sent_status_plain(pool, wanted);
  // The list query's order with only the columns the status reads (no limit is the largest
  // one); sends without a success are left in the table.
  std::vector<DeliveringSend> sends;
  {
    // This block ends the statement and gives up the writer handle before any outcome list is
    // scanned, so the slower text work does not hold them. That is why the rows are copied into
    // `sends` first.
    auto w = pool.writer();
    auto st = QTRY(w->cached(
        "SELECT success_count, destination_name, finished_at, outcomes_json FROM ftp_sends "
        "ORDER BY started_at DESC, id DESC"));
    while (QTRY(st->step())) {
      // Index 0 is the success count, which is needed only for this test; the three columns after
      // it are kept.
      if (st->int64(0) == 0) continue;
      sends.push_back({st->text(1), opt_text(*st, 2), st->text(3)});
    }
  }
  SentMap map;
  // `sends` is still newest first, so the entries under each path come out in that order, as in
  // the plain form.
  for (const auto& send : sends) {
    auto delivered = store::delivered_paths(send.outcomes_json, wanted);
    if (!delivered) continue;  // an unreadable list skips that send only
    for (const auto& path : *delivered) map.add(path, send.destination_name, send.finished_at);
  }
  return map.take();
}

Result<Json> cmd_ftp_sent_status(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  // Uses the default form, the scanned one.
  return sent_status(*pool, paths);
}

}  // namespace quillmar::commands
