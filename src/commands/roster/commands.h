/*
 * Declares handlers that share one shape: each takes its arguments and shared state from the
 * CommandContext and answers a Result carrying either JSON or an error. Reads come in list and get
 * forms, while writes are split into create, update, upsert, replace and delete.
 */
#pragma once
// Page commands over rosters, their rows and team settings, code sets, their rows and the
// code-set assignments of templates and rosters. Every one runs its SQL on the writer.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_rosters_update(CommandContext& ctx);
Result<Json> cmd_rosters_delete(CommandContext& ctx);
Result<Json> cmd_rosters_mark_fetched(CommandContext& ctx);
Result<Json> cmd_rosters_mark_imported(CommandContext& ctx);
Result<Json> cmd_rosters_detach_from_ostvik(CommandContext& ctx);

Result<Json> cmd_roster_rows_list(CommandContext& ctx);
Result<Json> cmd_roster_rows_replace(CommandContext& ctx);
Result<Json> cmd_roster_rows_update(CommandContext& ctx);
Result<Json> cmd_roster_rows_delete(CommandContext& ctx);

Result<Json> cmd_roster_team_settings_list(CommandContext& ctx);
Result<Json> cmd_roster_team_settings_replace(CommandContext& ctx);

// Create answers the new row's id, while update and delete answer null.
Result<Json> cmd_code_sets_list(CommandContext& ctx);
Result<Json> cmd_code_sets_get(CommandContext& ctx);
Result<Json> cmd_code_sets_create(CommandContext& ctx);
Result<Json> cmd_code_sets_update(CommandContext& ctx);
Result<Json> cmd_code_sets_delete(CommandContext& ctx);

Result<Json> cmd_code_set_rows_list(CommandContext& ctx);
Result<Json> cmd_code_set_rows_replace(CommandContext& ctx);

// The replace forms take a full ordered list of set ids, and the matching reads give it back in
// that order.
Result<Json> cmd_code_set_assignments_for_template(CommandContext& ctx);
Result<Json> cmd_code_set_assignments_for_set(CommandContext& ctx);
Result<Json> cmd_code_set_assignments_replace_for_template(CommandContext& ctx);
Result<Json> cmd_roster_code_set_assignments_for_roster(CommandContext& ctx);
Result<Json> cmd_roster_code_set_assignments_replace_for_roster(CommandContext& ctx);

// Both exports write the header and rows passed as arguments, not rows read from the database, and
// answer the row count without the header.
Result<Json> cmd_rosters_export_xlsx(CommandContext& ctx);
Result<Json> cmd_rosters_export_tsv(CommandContext& ctx);
// Chooses its reader by the path's ending, ignoring case.
Result<RawJson> cmd_roster_import_read(CommandContext& ctx);

// Get looks at the exact folder only; the effective form also climbs through its parents.
Result<Json> cmd_roster_binding_list(CommandContext& ctx);
Result<Json> cmd_roster_binding_get(CommandContext& ctx);
Result<Json> cmd_roster_binding_upsert(CommandContext& ctx);
Result<Json> cmd_roster_binding_delete(CommandContext& ctx);
Result<Json> cmd_roster_effective_for_folder(CommandContext& ctx);

// These defaults have no cascade flag, so a parent's default applies to folders beneath it.
Result<Json> cmd_folder_template_default_list(CommandContext& ctx);
Result<Json> cmd_folder_template_default_get(CommandContext& ctx);
Result<Json> cmd_folder_template_default_upsert(CommandContext& ctx);
Result<Json> cmd_folder_template_default_delete(CommandContext& ctx);
Result<Json> cmd_folder_template_default_effective(CommandContext& ctx);

}  // namespace quillmar::commands
