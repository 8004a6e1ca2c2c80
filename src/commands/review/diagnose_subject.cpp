/*
 * Checks a subject's stored references and returns the diagnosis as JSON. The command keeps its
 * own handle on the engine for the whole call, because diagnose_subject receives a bare pointer.
 */
#include "commands/review/diagnose_subject.h"

#include "processing/diagnose.h"

namespace quillmar::commands {

using namespace quillmar::processing;

Result<Json> cmd_processing_diagnose_subject(CommandContext& ctx) {
  auto subject_id = QTRY(ctx.arg<int64_t>("subjectId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Looked up once, before the references are read.
  auto engine = ctx.app().state<face::LocalEngine>();
  auto diagnosis = processing::diagnose_subject(engine.get(), *pool, subject_id);
  if (!diagnosis) return fail(diagnosis.error().outermost());
  return diagnosis->to_json();
}

}  // namespace quillmar::commands
