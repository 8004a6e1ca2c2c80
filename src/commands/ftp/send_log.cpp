/*
 * Reads the ftp_sends table and answers for it: the newest sends, those in a time range, one by
 * id, and where given files have already been delivered. Each command takes the pool from the
 * context, runs one of three queries over a shared column list and turns the rows into JSON. The
 * sent status goes further: it walks the whole log newest first and picks successful files out of
 * the stored outcome texts with a streaming parser. Nothing here writes to the table.
 */
#include "commands/ftp/send_log.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace quillmar::ftp {

namespace {

// The order of these columns is the index order in read_send; a column added or moved here must be
// moved there too.
constexpr std::string_view kSendColumns =
    "SELECT id, destination_id, destination_name, destination_host, file_count, "
    "success_count, failure_count, total_bytes, status, error, file_paths_json, "
    "outcomes_json, started_at, finished_at FROM ftp_sends";

// NULL is tested first so that it stays distinct from a stored empty text.
std::optional<std::string> opt_text(const db::Statement& st, int i) {
  if (st.is_null(i)) return std::nullopt;
  return st.text(i);
}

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

// Keeps the key in the answer with a null value instead of leaving it out.
Json or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

Json list_json(const std::vector<FtpSendRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

// The two members of a stored outcome that the sent status needs; the rest is skipped.
struct OutcomeRow {
  std::string source_path;
  bool ok = false;
};

// Reads a stored outcome list without building a document: a JSON array of objects, each
// with a string `source_path` and a boolean `ok` (other members skipped), no key twice in any
// object, nothing after the array. Anything else makes the whole list unreadable.
class OutcomeListReader : public nlohmann::json_sax<Json> {
 public:
  // Filled as row objects close, so after a failed parse it may hold the rows before the fault;
  // read_outcome_rows drops them then.
  std::vector<OutcomeRow> rows;

  bool null() override { return value(Kind::Other); }
  bool boolean(bool v) override {
    // Depth 2 is directly inside a row object. An `ok` nested deeper belongs to a skipped member
    // and must not touch the row.
    if (depth() == 2 && current_ == Field::Ok) {
      row_.ok = v;
      seen_ok_ = true;
      return value(Kind::Bool);
    }
    return value(Kind::Other);
  }
  bool number_integer(number_integer_t) override { return value(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  bool string(string_t& v) override {
    if (depth() == 2 && current_ == Field::Path) {
      row_.source_path = std::move(v);
      seen_path_ = true;
      return value(Kind::String);
    }
    return value(Kind::Other);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // The top value must be an array, and neither of the two needed members may be an object.
    if (depth() == 0 || (depth() == 2 && current_ != Field::Other)) return false;
    // A new row begins: what the previous one left must not count as seen here.
    if (depth() == 1) {
      row_ = {};
      seen_path_ = seen_ok_ = false;
    }
    keys_.emplace_back();
    in_array_.push_back(false);
    return true;
  }
  bool key(string_t& k) override {
    auto& seen = keys_.back();
    // Refusing a repeated key stops a second `ok` from silently overriding the first.
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) return false;
    seen.push_back(k);
    // Keys of deeper objects leave current_ alone, so it still names the row's member being read
    // until that row's next key.
    if (depth() == 2)
      current_ = k == "source_path" ? Field::Path : k == "ok" ? Field::Ok : Field::Other;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    in_array_.pop_back();
    // Tested after the pop: depth 1 now means that a row object has closed, not a nested one. For
    // [{"source_path":"a","ok":true,"x":{"ok":1}}] the inner close leaves depth 2 and adds
    // nothing; the outer close leaves 1 and adds the row.
    if (depth() == 1) {
      if (!seen_path_ || !seen_ok_) return false;
      rows.push_back(std::move(row_));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    // Depth 1 is refused because the list's elements must be objects, not arrays.
    if (depth() == 1 || (depth() == 2 && current_ != Field::Other)) return false;
    // Arrays have no keys, but still push an empty list, since the length of keys_ is the depth.
    keys_.emplace_back();
    in_array_.push_back(true);
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    in_array_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Field { Path, Ok, Other };
  enum class Kind { String, Bool, Other };
  // 0 is outside everything, 1 in the top array, 2 in a row, more in a skipped member.
  size_t depth() const { return keys_.size(); }
  // A scalar: elements of the top array must be objects; the two members need their types.
  bool value(Kind kind) {
    if (depth() == 0 || depth() == 1) return false;
    if (depth() == 2 && !in_array_.back()) {
      if (current_ == Field::Path && kind != Kind::String) return false;
      if (current_ == Field::Ok && kind != Kind::Bool) return false;
    }
    return true;
  }

  // One list of seen keys per open object or array; it grows and shrinks together with in_array_.
  std::vector<std::vector<std::string>> keys_;
  std::vector<bool> in_array_;
  Field current_ = Field::Other;
  OutcomeRow row_;
  bool seen_path_ = false, seen_ok_ = false;
};

std::optional<std::vector<OutcomeRow>> read_outcome_rows(const std::string& text) {
  OutcomeListReader reader;
  // The `true` asks for strict parsing, which makes text after the array an error; the `false`
  // keeps comments an error. A handler returning false also ends the parse here. "[]" gives an
  // empty list, an empty text gives nullopt.
  if (!Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false))
    return std::nullopt;
  return std::move(reader.rows);
}

}  // namespace

// The two stored JSON texts go out as strings, unparsed, so a broken one cannot spoil the row's
// answer.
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

// The id breaks ties between equal start times, which keeps the order stable. SQLite takes a
// negative limit as no limit.
Result<std::vector<FtpSendRow>> list_sends(db::DbPool& pool, int64_t limit) {
  return pool.writer()->query_all(
      std::string(kSendColumns) + " ORDER BY started_at DESC, id DESC LIMIT ?1", read_send, limit);
}

// Both bounds are inclusive and an absent one leaves its side open. The comparison is on text, so
// a `to` that is only the beginning of a stored time sorts before it and leaves that row out.
// Oldest first, unlike list_sends.
Result<std::vector<FtpSendRow>> list_sends_by_range(db::DbPool& pool,
                                                    const std::optional<std::string>& from,
                                                    const std::optional<std::string>& to) {
  return pool.writer()->query_all(std::string(kSendColumns) +
                                      " WHERE (?1 IS NULL OR started_at >= ?1) AND (?2 IS NULL "
                                      "OR started_at <= ?2) ORDER BY started_at ASC, id ASC",
                                  read_send, from, to);
}

// An unknown id is an empty optional, not an error; the command answers it with null.
Result<std::optional<FtpSendRow>> get_send(db::DbPool& pool, int64_t id) {
  return pool.writer()->query_optional(std::string(kSendColumns) + " WHERE id = ?1", read_send, id);
}

Result<Json> cmd_ftp_sends_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto limit = QTRY(ctx.opt_arg<int64_t>("limit"));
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
  return row ? to_json(*row) : Json(nullptr);
}

// Answers an object from path to its deliveries, newest send first. Requested paths that no
// readable send delivered are absent, and repeated paths in the request count once.
Result<Json> cmd_ftp_sent_status(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  const std::unordered_set<std::string> wanted(paths.begin(), paths.end());
  // The largest limit stands for the whole log, as an old send may be the one that delivered a
  // file.
  auto sends = QTRY(list_sends(*pool, std::numeric_limits<int64_t>::max()));

  std::unordered_map<std::string, Json> found;
  std::vector<std::string> order;  // first-found order of the answer's keys
  for (const auto& send : sends) {
    // Without a success no outcome could match, so the text is not parsed at all.
    if (send.success_count == 0) continue;
    auto outcomes = read_outcome_rows(send.outcomes_json);
    if (!outcomes) continue;  // an unreadable list skips that send only
    for (const auto& o : *outcomes) {
      if (!o.ok || !wanted.contains(o.source_path)) continue;
      // try_emplace leaves an existing array alone; `fresh` is true on a path's first hit only, so
      // each path enters `order` once and its array is moved out once below.
      auto [it, fresh] = found.try_emplace(o.source_path, Json::array());
      if (fresh) order.push_back(o.source_path);
      it->second.push_back(
          Json{{"destination", send.destination_name}, {"finished_at", or_null(send.finished_at)}});
    }
  }
  Json out = Json::object();
  for (const auto& path : order) out[path] = std::move(found[path]);
  return out;
}

}  // namespace quillmar::ftp
