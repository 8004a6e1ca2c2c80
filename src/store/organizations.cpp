/*
 * Reads organizations from the database and converts them between rows, JSON and input records.
 * Both queries select the same column list and hand their rows to one mapper, whose result carries
 * either a record or a read error. The decoders only fill the input structs; nothing here writes
 * them to the database.
 */
#include "store/organizations.h"

#include <fmt/format.h>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "db/transaction.h"

namespace quillmar::store {

namespace {

// `read_organization` reads these by position, so a new column belongs at the same place in both.
constexpr std::string_view kColumns =
    "id, name, org_type, notes, stamp_templates, created_at, updated_at";

Result<Organization> read_organization(const db::Statement& row) {
  db::RowReader r(row);
  Organization o;
  o.id = r.integer(0);
  o.name = r.text(1);
  o.org_type = r.opt_text(2);
  o.notes = r.opt_text(3);
  o.stamp_templates = r.opt_text(4);
  o.created_at = r.text(5);
  o.updated_at = r.text(6);
  // The getters above return bare values; only this call yields a result that can carry an error.
  return r.finish(std::move(o));
}

}  // namespace

Json to_json(const Organization& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["name"] = o.name;
  j["org_type"] = json_or_null(o.org_type);
  j["notes"] = json_or_null(o.notes);
  j["stamp_templates"] = json_or_null(o.stamp_templates);
  j["created_at"] = o.created_at;
  j["updated_at"] = o.updated_at;
  return j;
}

Result<std::vector<Organization>> list_organizations(db::Connection& conn) {
  // NOCASE folds ASCII letters only: "adam" sorts before "Bob", which plain byte order would
  // reverse. Names equal under it have no fixed order.
  auto st = QTRY(conn.cached(
      fmt::format("SELECT {} FROM organizations ORDER BY name COLLATE NOCASE", kColumns)));
  return db::collect_rows(*st, read_organization);
}

Result<std::optional<Organization>> get_organization(db::Connection& conn, int64_t id) {
  // An unknown id is a success holding nullopt, not an error.
  auto st = QTRY(conn.cached(fmt::format("SELECT {} FROM organizations WHERE id = ?1", kColumns)));
  st->bind(1, id);
  return db::first_row(*st, read_organization);
}

}  // namespace quillmar::store

namespace quillmar {

Result<store::NewOrganization> JsonDecoder<store::NewOrganization>::decode(const Json& v) {
  RecordReader r(v, "struct NewOrganization", 3);
  store::NewOrganization o;
  QTRY_VOID(r.required("name", o.name));
  QTRY_VOID(r.optional("org_type", o.org_type));
  QTRY_VOID(r.optional("notes", o.notes));
  QTRY_VOID(r.finish_exact());
  return o;
}

// Unlike the decoder for new records, this one also requires `id` and accepts `stamp_templates`.
Result<store::UpdateOrganization> JsonDecoder<store::UpdateOrganization>::decode(const Json& v) {
  RecordReader r(v, "struct UpdateOrganization", 5);
  store::UpdateOrganization o;
  QTRY_VOID(r.required("id", o.id));
  QTRY_VOID(r.required("name", o.name));
  QTRY_VOID(r.optional("org_type", o.org_type));
  QTRY_VOID(r.optional("notes", o.notes));
  QTRY_VOID(r.optional("stamp_templates", o.stamp_templates));
  QTRY_VOID(r.finish_exact());
  return o;
}

}  // namespace quillmar
