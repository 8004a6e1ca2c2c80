// subjects_import_csv_preview: reads a subject CSV file and says what an import would do.
#include "commands/subjects/csv/commands.h"
#include "commands/subjects/csv/file_format.h"
#include "commands/subjects/csv/preview_answer.h"
#include "db/pool.h"

namespace quillmar::commands {

Result<RawJson> cmd_subjects_import_csv_preview(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  auto file = QTRY(read_subject_csv(path));

  auto preview = QTRY(check_subject_csv(*pool, std::move(file)));
  return write_subject_csv_preview(preview);
}

}  // namespace quillmar::commands
