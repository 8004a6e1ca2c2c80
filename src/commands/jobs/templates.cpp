#include "commands/jobs/templates.h"

#include "db/pool.h"
#include "db/settings_store.h"
#include "templates/resolve.h"
#include "templates/template_set.h"
#include "templates/token_catalog.h"
#include "templates/validator.h"

namespace quillmar::commands {

namespace {

using templates::TemplateSet;

// One level's own set: the table, its entity word for not-found answers, and the prefix that
// reading commands put before a stored text that does not read.
struct Level {
  std::string_view select_sql;
  std::string_view update_sql;
  std::string_view entity;
  std::string_view invalid_prefix;
};

constexpr Level kOrgLevel{
    "SELECT stamp_templates FROM organizations WHERE id = ?1",
    "UPDATE organizations SET stamp_templates = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
    "Organization",
    "invalid org stamp_templates: ",
};
constexpr Level kJobLevel{
    "SELECT stamp_templates FROM jobs WHERE id = ?1",
    "UPDATE jobs SET stamp_templates = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
    "Job",
    "invalid job stamp_templates: ",
};

// Null when the row is missing or holds no set of its own.
Result<Json> get_level(CommandContext& ctx, const Level& level, std::string_view id_key) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  int64_t id = QTRY(ctx.arg<int64_t>(id_key));
  auto conn = pool->writer();
  auto stored = QTRY(conn->query_optional(
      level.select_sql, [](db::Statement& st) { return st.opt_text(0); }, id));
  if (!stored || !*stored) return nullptr;
  auto set = templates::parse_template_set(**stored);
  if (!set) return fail(fmt::format("{}{}", level.invalid_prefix, set.error().outermost()));
  return templates::template_set_json(*set);
}

// Stores the set in its written form, or NULL when the payload is absent or null. An id that
// names no row is an error and changes nothing (the update alone would answer the payload as
// if it had been stored).
Result<Json> set_level(CommandContext& ctx, const Level& level, std::string_view id_key) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  int64_t id = QTRY(ctx.arg<int64_t>(id_key));
  auto payload = QTRY(ctx.opt_arg<TemplateSet>("payload"));
  std::optional<std::string> text;
  if (payload) text = templates::write_template_set(*payload);
  int changed = QTRY(pool->writer()->exec_params(level.update_sql, text, id));
  if (changed == 0) return fail(fmt::format("{} {} not found", level.entity, id));
  if (!payload) return nullptr;
  return templates::template_set_json(*payload);
}

}  // namespace

Result<Json> cmd_templates_app_default(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  return templates::template_set_json(QTRY(templates::read_app_default_templates(*pool->writer())));
}

Result<Json> cmd_templates_set_app_default(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto payload = QTRY(ctx.arg<TemplateSet>("payload"));
  QTRY_VOID(db::settings::set(*pool->writer(), db::settings::kDefaultStampTemplates,
                              templates::write_template_set(payload)));
  return templates::template_set_json(payload);
}

Result<Json> cmd_templates_get_org(CommandContext& ctx) {
  return get_level(ctx, kOrgLevel, "organizationId");
}
Result<Json> cmd_templates_set_org(CommandContext& ctx) {
  return set_level(ctx, kOrgLevel, "organizationId");
}
Result<Json> cmd_templates_get_job(CommandContext& ctx) {
  return get_level(ctx, kJobLevel, "jobId");
}
Result<Json> cmd_templates_set_job(CommandContext& ctx) {
  return set_level(ctx, kJobLevel, "jobId");
}

Result<Json> cmd_templates_effective_for_job(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  int64_t job_id = QTRY(ctx.arg<int64_t>("jobId"));
  return templates::resolved_templates_json(QTRY(templates::resolve_job_templates(*pool, job_id)));
}

Result<Json> cmd_templates_effective_for_org(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  int64_t org_id = QTRY(ctx.arg<int64_t>("organizationId"));
  return templates::resolved_templates_json(
      QTRY(templates::resolve_org_templates(*pool->writer(), org_id)));
}

Result<Json> cmd_templates_validate(CommandContext& ctx) {
  auto payload = QTRY(ctx.arg<TemplateSet>("payload"));
  return templates::validation_result_json(templates::validate_template_set(payload));
}

Result<Json> cmd_templates_token_catalog(CommandContext&) {
  return templates::token_catalog_json();
}

}  // namespace quillmar::commands
