#include "templates/resolve.h"

#include <fmt/format.h>

#include "db/settings_store.h"

namespace quillmar::templates {

namespace {

Result<TemplateSet> read_stored(std::string_view text) {
  auto set = parse_template_set(text);
  if (!set) return fail(fmt::format("{}{}", kInvalidStoredSet, set.error().outermost()));
  return std::move(*set);
}

// The stored column of one row: none when no row, a NULL column as an empty optional inside.
using StoredColumn = std::optional<std::optional<std::string>>;

Result<StoredColumn> org_column(db::Connection& conn, int64_t organization_id) {
  return conn.query_optional(
      "SELECT stamp_templates FROM organizations WHERE id = ?1",
      [](db::Statement& st) { return st.opt_text(0); }, organization_id);
}

}  // namespace

Result<TemplateSet> read_app_default_templates(db::Connection& conn) {
  auto value = QTRY(db::settings::get(conn, db::settings::kDefaultStampTemplates));
  // A NULL value (settings_set can store one) counts as a missing row: an error here would
  // block every stamping and every template read.
  if (!value) return builtin_template_set();
  return read_stored(*value);
}

Result<ResolvedTemplates> resolve_org_templates(db::Connection& conn, int64_t organization_id) {
  StoredColumn own = QTRY(org_column(conn, organization_id));
  if (own && *own) return ResolvedTemplates{TemplateSource::Organization, QTRY(read_stored(**own))};
  return ResolvedTemplates{TemplateSource::AppDefault, QTRY(read_app_default_templates(conn))};
}

Result<ResolvedTemplates> resolve_job_templates(db::DbPool& pool, int64_t job_id) {
  auto conn = pool.writer();
  auto job = QTRY(conn->query_optional(
      "SELECT stamp_templates, organization_id FROM jobs WHERE id = ?1",
      [](db::Statement& st) { return std::make_pair(st.opt_text(0), st.int64(1)); }, job_id));
  if (!job) return fail(fmt::format("Job {} not found", job_id));
  if (job->first) return ResolvedTemplates{TemplateSource::Job, QTRY(read_stored(*job->first))};
  return resolve_org_templates(*conn, job->second);
}

Json resolved_templates_json(const ResolvedTemplates& resolved) {
  Json out = Json::object();
  out["source"] = template_source_name(resolved.source);
  out["set"] = template_set_json(resolved.set);
  return out;
}

}  // namespace quillmar::templates
