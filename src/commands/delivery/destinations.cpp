/*
 * Stores FTP destinations in the `ftp_destinations` table and answers the list, get, create,
 * update and delete commands on them. Incoming JSON is decoded into one shared set of editable
 * fields, which create and update bind through the same helper. Rows travel the other way through
 * one column list, one strict row reader and one JSON writer, so these must agree on order and
 * names. Reads and writes alike go through the pool's writer connection. Passwords stay out of the
 * rows: delete clears the secrets store before it removes the row.
 */
#include "commands/delivery/destinations.h"

#include "core/log.h"
#include "core/text.h"
#include "db/row_reader.h"
#include "secrets/secrets.h"

namespace quillmar::commands {

namespace {

// The editable fields in their wire order; `update` marks the keys an update must carry.
Status read_fields(RecordReader& r, commands::FtpDestinationFields& f, bool update) {
  // Picks the rule for one key. With `port` missing, a create keeps the struct's 21, while an
  // update is refused, so an incomplete update can't silently reset a stored port to its default.
  auto field = [&](std::string_view key, auto& out, bool required_on_update) -> Status {
    if (update && required_on_update) return r.required(key, out);
    return r.defaulted(key, out);
  };
  QTRY_VOID(r.required("name", f.name));
  QTRY_VOID(r.required("host", f.host));
  QTRY_VOID(field("port", f.port, true));
  QTRY_VOID(field("username", f.username, true));
  QTRY_VOID(field("remote_path", f.remote_path, true));
  QTRY_VOID(field("max_long_edge", f.max_long_edge, true));
  QTRY_VOID(field("jpeg_quality", f.jpeg_quality, true));
  QTRY_VOID(field("embed_metadata", f.embed_metadata, true));
  // An update without `secure` or the watermark keys takes their defaults, like a create.
  QTRY_VOID(field("secure", f.secure, false));
  QTRY_VOID(field("sort_index", f.sort_index, true));
  std::optional<PagePath> watermark;
  // Decoded as a PagePath first, so a value that type rejects fails the whole input before
  // anything is written.
  QTRY_VOID(r.optional("watermark_image_path", watermark));
  f.watermark_image_path = path_text(std::move(watermark));
  QTRY_VOID(field("watermark_position", f.watermark_position, false));
  QTRY_VOID(field("watermark_opacity", f.watermark_opacity, false));
  QTRY_VOID(field("watermark_scale_pct", f.watermark_scale_pct, false));
  // Comes last because it closes the record: the update decoder has already read `id` through this
  // same reader, and a failure reported here still rejects the input.
  return r.finish();
}

}  // namespace

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::NewFtpDestination> JsonDecoder<commands::NewFtpDestination>::decode(
    const Json& v) {
  commands::NewFtpDestination input;
  // 14 is the number of keys read_fields reads; a new editable field changes it here and in the
  // update decoder.
  RecordReader r(v, "struct NewFtpDestination", 14);
  QTRY_VOID(commands::read_fields(r, input.fields, false));
  return input;
}
}  // namespace quillmar

namespace quillmar {
Result<commands::UpdateFtpDestination> JsonDecoder<commands::UpdateFtpDestination>::decode(
    const Json& v) {
  commands::UpdateFtpDestination input;
  // The 14 shared keys plus `id`.
  RecordReader r(v, "struct UpdateFtpDestination", 15);
  QTRY_VOID(r.required("id", input.id));
  QTRY_VOID(commands::read_fields(r, input.fields, true));
  return input;
}
}  // namespace quillmar

namespace quillmar::commands {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::ftp";

// read_row picks columns by position, so the order here is part of its contract: `id` is 0 and
// `secure` is 20. Add new columns at the end, or renumber the reads. The text has no trailing
// space, so callers append clauses that start with one.
constexpr std::string_view kColumns =
    "SELECT id, name, host, port, username, remote_path, max_long_edge, jpeg_quality, "
    "embed_metadata, password_present, last_tested_at, last_test_ok, last_test_error, "
    "sort_index, created_at, updated_at, watermark_image_path, watermark_position, "
    "watermark_opacity, watermark_scale_pct, secure FROM ftp_destinations";

// Reads all 21 columns before looking at the reader's error, so one check covers the row and a
// partly filled destination is never returned.
Result<FtpDestination> read_row(const db::Statement& row) {
  db::RowReader r(row);
  FtpDestination d;
  d.id = r.integer(0);
  d.name = r.text(1);
  d.host = r.text(2);
  d.port = r.integer(3);
  d.username = r.text(4);
  d.remote_path = r.text(5);
  d.max_long_edge = r.integer(6);
  d.jpeg_quality = r.integer(7);
  d.embed_metadata = r.flag(8);
  d.password_present = r.flag(9);
  d.last_tested_at = r.opt_text(10);
  d.last_test_ok = r.flag(11);
  d.last_test_error = r.opt_text(12);
  d.sort_index = r.integer(13);
  d.created_at = r.text(14);
  d.updated_at = r.text(15);
  d.watermark_image_path = r.opt_text(16);
  d.watermark_position = r.text(17);
  d.watermark_opacity = r.integer(18);
  d.watermark_scale_pct = r.integer(19);
  d.secure = r.flag(20);
  if (r.error) return fail(std::move(*r.error));
  return d;
}

// Every row of `sql` (with ?1 bound to `id` when given), read strictly; the first bad row
// fails the whole read.
Result<std::vector<FtpDestination>> select_rows(db::DbPool& pool, const std::string& sql,
                                                std::optional<int64_t> id) {
  // Held until the function returns, so the rows are read under a single hold. Declared before
  // `st`, it is also destroyed after it, and the statement reference never outlives the hold.
  auto writer = pool.writer();
  db::StatementRef st = QTRY(writer->cached(sql));
  if (id) st->bind(1, *id);
  std::vector<FtpDestination> out;
  while (QTRY(st->step())) out.push_back(QTRY(read_row(*st)));
  return out;
}

// Gives an explicit null for a missing value, so the key is still present in the record.
Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::string trimmed(const std::string& text) {
  return std::string(trim_white_space(text));
}

// The 14 editable columns bound as ?1..?14 in the INSERT's order.
void bind_fields(db::Statement& st, const FtpDestinationFields& f) {
  // Name, host and username lose surrounding white space; `remote_path` is bound exactly as given.
  // The numbers must match both the INSERT and the UPDATE, which takes ?15 for the id.
  st.bind(1, trimmed(f.name))
      .bind(2, trimmed(f.host))
      .bind(3, f.port)
      .bind(4, trimmed(f.username))
      .bind(5, f.remote_path)
      .bind(6, f.max_long_edge)
      .bind(7, f.jpeg_quality)
      .bind(8, f.embed_metadata)
      .bind(9, f.sort_index)
      .bind(10, f.watermark_image_path)
      .bind(11, f.watermark_position)
      .bind(12, f.watermark_opacity)
      .bind(13, f.watermark_scale_pct)
      .bind(14, f.secure);
}

}  // namespace

Json to_json(const FtpDestination& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["host"] = d.host;
  j["port"] = d.port;
  j["username"] = d.username;
  j["remote_path"] = d.remote_path;
  j["max_long_edge"] = d.max_long_edge;
  j["jpeg_quality"] = d.jpeg_quality;
  j["embed_metadata"] = d.embed_metadata;
  j["secure"] = d.secure;
  j["password_present"] = d.password_present;
  j["last_tested_at"] = optional_text(d.last_tested_at);
  j["last_test_ok"] = d.last_test_ok;
  j["last_test_error"] = optional_text(d.last_test_error);
  j["sort_index"] = d.sort_index;
  j["created_at"] = d.created_at;
  j["updated_at"] = d.updated_at;
  j["watermark_image_path"] = optional_text(d.watermark_image_path);
  j["watermark_position"] = d.watermark_position;
  j["watermark_opacity"] = d.watermark_opacity;
  j["watermark_scale_pct"] = d.watermark_scale_pct;
  return j;
}

// Destination 7 gives "ftp/7". The name depends on the id alone, so renaming a destination or
// changing its host keeps its password reachable.
std::string password_secret_name(int64_t id) {
  return "ftp/" + std::to_string(id);
}

Result<std::optional<FtpDestination>> load_destination(db::DbPool& pool, int64_t id) {
  auto rows = QTRY(select_rows(pool, std::string(kColumns) + " WHERE id = ?1", id));
  // An unknown id is a successful empty result, not an error; callers must check both layers.
  if (rows.empty()) return std::optional<FtpDestination>{};
  return std::optional<FtpDestination>(std::move(rows.front()));
}

Status clear_stored_password(int64_t id) {
  // A failure here returns at once, leaving the older credential entry untouched.
  QTRY_VOID(secrets::secrets_delete(password_secret_name(id)));
  secrets::remove_legacy_ftp_credential(std::to_string(id));
  return {};
}

Result<Json> cmd_ftp_destinations_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Binary collation on purpose: "Zeta" sorts before "alpha".
  auto rows = QTRY(select_rows(*pool, std::string(kColumns) + " ORDER BY sort_index ASC, name ASC",
                               std::nullopt));
  Json out = Json::array();
  // With no destinations the answer is an empty array, not null.
  for (const auto& d : rows) out.push_back(to_json(d));
  return out;
}

Result<Json> cmd_ftp_destinations_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto d = QTRY(load_destination(*pool, id));
  // An unknown id answers null, while a database or decoding failure is an error.
  if (!d) return nullptr;
  return to_json(*d);
}

Result<Json> cmd_ftp_destinations_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto input = QTRY(ctx.arg<NewFtpDestination>("input"));
  // The id is read under the same hold as the INSERT, so no other insert slips between.
  auto writer = pool->writer();
  // Columns left out of this INSERT, such as `password_present` and the last test results, start
  // with whatever the table gives them.
  db::StatementRef st = QTRY(writer->cached(
      "INSERT INTO ftp_destinations (name, host, port, username, remote_path, max_long_edge, "
      "jpeg_quality, embed_metadata, sort_index, watermark_image_path, watermark_position, "
      "watermark_opacity, watermark_scale_pct, secure) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
  bind_fields(*st, input.fields);
  QTRY_VOID(st->run());
  return writer->last_insert_rowid();
}

Result<Json> cmd_ftp_destinations_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto input = QTRY(ctx.arg<UpdateFtpDestination>("input"));
  auto writer = pool->writer();
  // Replaces all 14 editable columns at once, so the caller sends the full set, not just the
  // changes. `password_present`, the last test results and `created_at` keep their values.
  db::StatementRef st = QTRY(writer->cached(
      "UPDATE ftp_destinations SET name = ?1, host = ?2, port = ?3, username = ?4, "
      "remote_path = ?5, max_long_edge = ?6, jpeg_quality = ?7, embed_metadata = ?8, "
      "sort_index = ?9, watermark_image_path = ?10, watermark_position = ?11, "
      "watermark_opacity = ?12, watermark_scale_pct = ?13, secure = ?14, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?15"));
  bind_fields(*st, input.fields);
  st->bind(15, input.id);
  QTRY_VOID(st->run());
  // Null is also the answer when no row has the id, since the number of changed rows isn't looked
  // at.
  return nullptr;
}

Result<Json> cmd_ftp_destinations_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  // The password goes first; a failure there must not keep the row.
  if (auto cleared = clear_stored_password(id); !cleared)
    LOG_WARN(kTarget, "clearing secrets for ftp destination {}: {}", id, cleared.error().chain());
  // Runs whether or not the password was cleared. Deleting an id that has no row succeeds too, so
  // repeating a delete is not an error.
  QTRY(pool->writer()->exec_params("DELETE FROM ftp_destinations WHERE id = ?1", id));
  return nullptr;
}

}  // namespace quillmar::commands
