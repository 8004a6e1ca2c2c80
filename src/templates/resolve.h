#pragma once
// Which stamp template set is in force: a job's own set, else its organization's, else the
// application default (the settings row, or the built-in set while that row is missing).
// Nothing is cached; every call reads the stored texts again. Stored text that does not read
// fails with "invalid stamp_templates JSON: " and the reader's explanation; no level falls
// through to the next one past bad text.

#include <cstdint>

#include "core/error.h"
#include "db/pool.h"
#include "db/sqlite.h"
#include "templates/template_set.h"

namespace quillmar::templates {

inline constexpr std::string_view kInvalidStoredSet = "invalid stamp_templates JSON: ";

struct ResolvedTemplates {
  TemplateSource source = TemplateSource::AppDefault;
  TemplateSet set;
};

// The application default on a connection the caller already holds. A missing row and a
// NULL value both give the built-in set.
Result<TemplateSet> read_app_default_templates(db::Connection& conn);

// The organization's own set, else the application default; an id that names no
// organization also gets the default. On a connection the caller holds.
Result<ResolvedTemplates> resolve_org_templates(db::Connection& conn, int64_t organization_id);

// The set in force for a job, read under one hold of the writer. "Job <id> not found" for an
// id that names no job.
Result<ResolvedTemplates> resolve_job_templates(db::DbPool& pool, int64_t job_id);

// {"source": ..., "set": {...}} as the page receives it.
Json resolved_templates_json(const ResolvedTemplates& resolved);

}  // namespace quillmar::templates
