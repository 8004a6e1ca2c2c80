// The command table: every command the page can call, fixed when the program is built.
// A null body marks a command whose part of the system is not built yet; it answers one
// clear error naming the command.

#include <algorithm>
#include <array>

#include "commands/browse/crops.h"
#include "commands/browse/directory_listing.h"
#include "commands/browse/drives.h"
#include "commands/browse/eject.h"
#include "commands/browse/file_batches.h"
#include "commands/browse/folder_ops.h"
#include "commands/browse/job_scan.h"
#include "commands/browse/photo_search.h"
#include "commands/browse/ratings.h"
#include "commands/browse/shell_reveal.h"
#include "commands/browse/text_file.h"
#include "commands/browse/thumbnail.h"
#include "commands/browse/transfer.h"
#include "commands/browse/trash.h"
#include "commands/browse/zip_export.h"
#include "commands/catalog/catalog_commands.h"
#include "commands/catalog/ingest.h"
#include "commands/catalog/volumes.h"
#include "commands/catalog_sync/commands.h"
#include "commands/delivery/delivery_csv.h"
#include "commands/delivery/destinations.h"
#include "commands/delivery/passwords.h"
#include "commands/delivery/report_csv.h"
#include "commands/delivery/reports.h"
#include "commands/delivery/send.h"
#include "commands/delivery/send_log.h"
#include "commands/dispatch.h"
#include "commands/jobs/templates.h"
#include "commands/metadata/exiftool_version.h"
#include "commands/metadata/folder_index.h"
#include "commands/metadata/index_commands.h"
#include "commands/metadata/index_search.h"
#include "commands/metadata/iptc_persons.h"
#include "commands/metadata/metadata_commands.h"
#include "commands/recognition/detect_job.h"
#include "commands/review/calibration_marks.h"
#include "commands/review/calibration_report.h"
#include "commands/review/diagnose_subject.h"
#include "commands/review/embed_job.h"
#include "commands/review/enroll_folder.h"
#include "commands/review/headshots.h"
#include "commands/review/inspect_detection.h"
#include "commands/review/job_photo_list.h"
#include "commands/review/labs/labs.h"
#include "commands/review/match_summary.h"
#include "commands/review/photo_faces.h"
#include "commands/review/photo_subjects.h"
#include "commands/review/promote_reference.h"
#include "commands/review/reindex_jersey_numbers.h"
#include "commands/review/review_decisions.h"
#include "commands/review/review_queue.h"
#include "commands/review/subject_embeddings.h"
#include "commands/roster/commands.h"
#include "commands/roster/ostvik.h"
#include "commands/roster/rosters.h"
#include "commands/roster/templates.h"
#include "commands/subjects/csv/commands.h"
#include "commands/system/diagnostics.h"
#include "commands/system/dir_watch.h"
#include "commands/system/settings.h"
#include "commands/system/shell_commands.h"
#include "commands/system/vps_health.h"
// Organizations, subjects and categories.
#include "commands/jobs/assignments.h"
#include "commands/jobs/jobs.h"
#include "commands/jobs/team_color.h"
#include "commands/jobs/team_color_sample.h"
#include "commands/subjects/categories.h"
#include "commands/subjects/organizations.h"
#include "commands/subjects/subject_lists.h"
#include "commands/subjects/subjects.h"

namespace quillmar::commands {
namespace {

// A row holds the name the page calls, a number that never falls from one row to the next, a
// CommandMode, the function that does the work and, in seven rows, an explicit false; the other
// rows leave that last value to CommandEntry. Lookup works wherever a new row is put, because
// find_command goes through kSorted. Nothing ties a name to its function: bodies of one type are
// interchangeable to the compiler, so a row pointing at a neighbour's function still builds.
// force_quit is the only row with a null body and the only one with CommandMode::Exit.
constexpr std::array kTable = std::to_array<CommandEntry>({
    {"diagnostics_report", 1, CommandMode::Async, cmd_diagnostics_report},
    {"settings_get", 1, CommandMode::Async, cmd_settings_get},
    {"settings_set", 1, CommandMode::Async, cmd_settings_set},
    {"settings_list", 1, CommandMode::Async, cmd_settings_list},
    {"dir_watch_subscribe", 1, CommandMode::Sync, cmd_dir_watch_subscribe},
    {"dir_watch_unsubscribe", 1, CommandMode::Sync, cmd_dir_watch_unsubscribe},
    {"set_pairvane_active", 1, CommandMode::Sync, cmd_set_pairvane_active},
    {"processing_vps_health", 1, CommandMode::Async, cmd_processing_vps_health},
    {"force_quit", 1, CommandMode::Exit, nullptr},
    {"catalog_ingest", 2, CommandMode::Async, cmd_catalog_ingest},
    {"catalog_list", 2, CommandMode::Async, commands::cmd_catalog_list},
    {"catalog_volumes", 2, CommandMode::Async, cmd_catalog_volumes},
    {"catalog_stats", 2, CommandMode::Async, commands::cmd_catalog_stats},
    {"catalog_asset_detail", 2, CommandMode::Async, commands::cmd_catalog_asset_detail},
    {"catalog_export_file", 2, CommandMode::Async, commands::cmd_catalog_export_file},
    {"catalog_ingest_cancel", 2, CommandMode::Async, cmd_catalog_ingest_cancel, false},
    {"catalog_regenerate_previews", 2, CommandMode::Async,
     commands::cmd_catalog_regenerate_previews},
    {"catalog_preview_stats", 2, CommandMode::Async, commands::cmd_catalog_preview_stats},
    {"catalog_remove_assets", 2, CommandMode::Async, commands::cmd_catalog_remove_assets},
    {"catalog_forget_volume", 2, CommandMode::Async, commands::cmd_catalog_forget_volume},
    {"catalog_estimate_previews", 2, CommandMode::Async, commands::cmd_catalog_estimate_previews},
    {"catalog_folders", 2, CommandMode::Async, commands::cmd_catalog_folders},
    {"catalog_subfolders", 2, CommandMode::Async, commands::cmd_catalog_subfolders},
    {"catalog_remove_folder", 2, CommandMode::Async, commands::cmd_catalog_remove_folder},
    {"catalog_export_assets", 2, CommandMode::Async, commands::cmd_catalog_export_assets},
    {"catalog_sync_status", 3, CommandMode::Async, cmd_catalog_sync_status, false},
    {"catalog_sync_start", 3, CommandMode::Async, cmd_catalog_sync_start},
    {"catalog_sync_stop", 3, CommandMode::Async, cmd_catalog_sync_stop},
    {"catalog_sync_qr", 3, CommandMode::Async, cmd_catalog_sync_qr, false},
    {"catalog_sync_regenerate", 3, CommandMode::Async, cmd_catalog_sync_regenerate},
    {"browse_thumbnail", 5, CommandMode::Async, commands::cmd_browse_thumbnail},
    {"browse_preview", 5, CommandMode::Async, commands::cmd_browse_preview},
    {"processing_scan_folder", 5, CommandMode::Async, commands::cmd_processing_scan_folder},
    {"processing_scan_paths", 5, CommandMode::Async, commands::cmd_processing_scan_paths},
    {"browse_list_photos", 5, CommandMode::Async, commands::cmd_browse_list_photos},
    {"search_photos", 5, CommandMode::Async, commands::cmd_search_photos},
    {"browse_list_directory", 5, CommandMode::Async, commands::cmd_browse_list_directory},
    {"browse_home_dir", 5, CommandMode::Async, commands::cmd_browse_home_dir, false},
    {"browse_list_volumes", 5, CommandMode::Async, commands::cmd_browse_list_volumes, false},
    {"browse_list_mounts", 5, CommandMode::Async, commands::cmd_browse_list_mounts, false},
    {"volumes_eject", 5, CommandMode::Async, commands::cmd_volumes_eject},
    {"fs_read_text_file", 5, CommandMode::Async, commands::cmd_fs_read_text_file},
    {"crops_get", 5, CommandMode::Async, cmd_crops_get},
    {"crops_get_batch", 5, CommandMode::Async, cmd_crops_get_batch},
    {"crops_set", 5, CommandMode::Async, cmd_crops_set},
    {"crops_clear", 5, CommandMode::Async, cmd_crops_clear},
    {"ratings_get_batch", 5, CommandMode::Async, commands::cmd_ratings_get_batch},
    {"ratings_set_rating_batch", 5, CommandMode::Async, commands::cmd_ratings_set_rating_batch},
    {"ratings_set_color_batch", 5, CommandMode::Async, commands::cmd_ratings_set_color_batch},
    {"ratings_import_from_xmp", 5, CommandMode::Async, commands::cmd_ratings_import_from_xmp},
    {"shell_reveal_in_finder", 5, CommandMode::Async, cmd_shell_reveal_in_finder},
    {"files_transfer", 5, CommandMode::Async, commands::cmd_files_transfer},
    {"files_move_to_trash", 5, CommandMode::Async, commands::cmd_files_move_to_trash},
    {"folder_create", 5, CommandMode::Async, commands::cmd_folder_create},
    {"folder_rename", 5, CommandMode::Async, commands::cmd_folder_rename},
    {"folder_trash", 5, CommandMode::Async, commands::cmd_folder_trash},
    {"folder_move", 5, CommandMode::Async, commands::cmd_folder_move},
    {"files_ingest", 5, CommandMode::Async, commands::cmd_files_ingest},
    {"files_ingest_check", 5, CommandMode::Async, commands::cmd_files_ingest_check},
    {"files_rename_batch", 5, CommandMode::Async, commands::cmd_files_rename_batch},
    {"zip_export_run", 5, CommandMode::Async, cmd_zip_export_run},
    {"processing_exiftool_version", 6, CommandMode::Async, cmd_processing_exiftool_version},
    {"index_folder", 6, CommandMode::Async, commands::cmd_index_folder},
    {"search_index", 6, CommandMode::Async, commands::cmd_search_index},
    {"index_status", 6, CommandMode::Async, commands::cmd_index_status},
    {"index_remove_path", 6, CommandMode::Async, commands::cmd_index_remove_path},
    {"index_one", 6, CommandMode::Async, commands::cmd_index_one},
    {"index_promote_root", 6, CommandMode::Async, commands::cmd_index_promote_root},
    {"metadata_read_for_photos", 6, CommandMode::Async, commands::cmd_metadata_read_for_photos},
    {"metadata_apply", 6, CommandMode::Async, commands::cmd_metadata_apply},
    {"metadata_load_xmp_file", 6, CommandMode::Async, commands::cmd_metadata_load_xmp_file},
    {"metadata_export_xmp", 6, CommandMode::Async, commands::cmd_metadata_export_xmp},
    {"metadata_adjust_datetime", 6, CommandMode::Async, commands::cmd_metadata_adjust_datetime},
    {"processing_read_person_in_image", 6, CommandMode::Async,
     commands::cmd_processing_read_person_in_image},
    {"processing_ingest_iptc_persons", 6, CommandMode::Async,
     commands::cmd_processing_ingest_iptc_persons},
    {"processing_photo_iptc_persons", 6, CommandMode::Async,
     commands::cmd_processing_photo_iptc_persons},
    {"organizations_list", 7, CommandMode::Async, cmd_organizations_list},
    {"organizations_get", 7, CommandMode::Async, cmd_organizations_get},
    {"organizations_create", 7, CommandMode::Async, cmd_organizations_create},
    {"organizations_update", 7, CommandMode::Async, cmd_organizations_update},
    {"organizations_delete", 7, CommandMode::Async, cmd_organizations_delete},
    {"subjects_list_by_org", 7, CommandMode::Async, cmd_subjects_list_by_org},
    {"subjects_count", 7, CommandMode::Async, cmd_subjects_count},
    {"subjects_get", 7, CommandMode::Async, cmd_subjects_get},
    {"subjects_create", 7, CommandMode::Async, cmd_subjects_create},
    {"subjects_update", 7, CommandMode::Async, cmd_subjects_update},
    {"subjects_delete", 7, CommandMode::Async, cmd_subjects_delete},
    {"subjects_delete_bulk", 7, CommandMode::Async, cmd_subjects_delete_bulk},
    {"subjects_export_csv", 7, CommandMode::Async, cmd_subjects_export_csv},
    {"subjects_import_csv_preview", 7, CommandMode::Async, cmd_subjects_import_csv_preview},
    {"subjects_import_csv_apply", 7, CommandMode::Async, cmd_subjects_import_csv_apply},
    {"categories_list", 7, CommandMode::Async, cmd_categories_list},
    {"categories_create", 7, CommandMode::Async, cmd_categories_create},
    {"categories_update", 7, CommandMode::Async, cmd_categories_update},
    {"categories_delete", 7, CommandMode::Async, cmd_categories_delete},
    {"subcategories_list", 7, CommandMode::Async, cmd_subcategories_list},
    {"subcategories_list_by_org", 7, CommandMode::Async, cmd_subcategories_list_by_org},
    {"subcategories_create", 7, CommandMode::Async, cmd_subcategories_create},
    {"subcategories_update", 7, CommandMode::Async, cmd_subcategories_update},
    {"subcategories_delete", 7, CommandMode::Async, cmd_subcategories_delete},
    {"subjects_count_uncategorized", 7, CommandMode::Async, cmd_subjects_count_uncategorized},
    {"subjects_list_uncategorized", 7, CommandMode::Async, cmd_subjects_list_uncategorized},
    {"subjects_list_by_category", 7, CommandMode::Async, cmd_subjects_list_by_category},
    {"subjects_list_by_subcategory", 7, CommandMode::Async, cmd_subjects_list_by_subcategory},
    {"subjects_external_ids_with_prefix", 7, CommandMode::Async,
     cmd_subjects_external_ids_with_prefix},
    {"jobs_list", 8, CommandMode::Async, cmd_jobs_list},
    {"jobs_list_by_org", 8, CommandMode::Async, cmd_jobs_list_by_org},
    {"jobs_get", 8, CommandMode::Async, cmd_jobs_get},
    {"jobs_for_source_folder", 8, CommandMode::Async, cmd_jobs_for_source_folder},
    {"jobs_create", 8, CommandMode::Async, cmd_jobs_create},
    {"jobs_update", 8, CommandMode::Async, cmd_jobs_update},
    {"jobs_delete", 8, CommandMode::Async, cmd_jobs_delete},
    {"team_color_status", 8, CommandMode::Async, cmd_team_color_status},
    {"team_color_set_enabled", 8, CommandMode::Async, cmd_team_color_set_enabled},
    {"team_color_add", 8, CommandMode::Async, cmd_team_color_add},
    {"team_color_remove", 8, CommandMode::Async, cmd_team_color_remove},
    {"team_color_sample_point", 8, CommandMode::Async, cmd_team_color_sample_point},
    {"assignments_list_for_job", 8, CommandMode::Async, cmd_assignments_list_for_job},
    {"assignments_create", 8, CommandMode::Async, cmd_assignments_create},
    {"assignments_create_bulk", 8, CommandMode::Async, cmd_assignments_create_bulk},
    {"assignments_update", 8, CommandMode::Async, cmd_assignments_update},
    {"assignments_delete", 8, CommandMode::Async, cmd_assignments_delete},
    {"templates_app_default", 8, CommandMode::Async, cmd_templates_app_default},
    {"templates_set_app_default", 8, CommandMode::Async, cmd_templates_set_app_default},
    {"templates_get_org", 8, CommandMode::Async, cmd_templates_get_org},
    {"templates_set_org", 8, CommandMode::Async, cmd_templates_set_org},
    {"templates_get_job", 8, CommandMode::Async, cmd_templates_get_job},
    {"templates_set_job", 8, CommandMode::Async, cmd_templates_set_job},
    {"templates_effective_for_job", 8, CommandMode::Async, cmd_templates_effective_for_job},
    {"templates_effective_for_org", 8, CommandMode::Async, cmd_templates_effective_for_org},
    {"templates_validate", 8, CommandMode::Async, cmd_templates_validate},
    {"templates_token_catalog", 8, CommandMode::Async, cmd_templates_token_catalog, false},
    {"processing_detect_job", 9, CommandMode::Async, cmd_processing_detect_job},
    {"processing_list_photos", 10, CommandMode::Async, commands::cmd_processing_list_photos},
    {"processing_status_counts", 10, CommandMode::Async, commands::cmd_processing_status_counts},
    {"processing_list_photo_subjects", 10, CommandMode::Async,
     commands::cmd_processing_list_photo_subjects},
    {"processing_set_photo_subjects", 10, CommandMode::Async,
     commands::cmd_processing_set_photo_subjects},
    {"processing_set_photo_subjects_bulk", 10, CommandMode::Async,
     commands::cmd_processing_set_photo_subjects_bulk},
    {"processing_embed_job", 10, CommandMode::Async, cmd_processing_embed_job},
    {"processing_archive_for_subject", 10, CommandMode::Async,
     commands::cmd_processing_archive_for_subject},
    {"processing_list_face_detections", 10, CommandMode::Async,
     commands::cmd_processing_list_face_detections},
    {"processing_list_review_queue", 10, CommandMode::Async,
     commands::cmd_processing_list_review_queue},
    {"processing_review_source_counts", 10, CommandMode::Async,
     commands::cmd_processing_review_source_counts},
    {"processing_job_match_summary", 10, CommandMode::Async,
     commands::cmd_processing_job_match_summary},
    {"processing_confirm_face", 10, CommandMode::Async, commands::cmd_processing_confirm_face},
    {"processing_reject_face", 10, CommandMode::Async, commands::cmd_processing_reject_face},
    {"processing_reassign_face", 10, CommandMode::Async, commands::cmd_processing_reassign_face},
    {"processing_promote_face_as_reference", 10, CommandMode::Async,
     commands::cmd_processing_promote_face_as_reference},
    {"labs_status", 10, CommandMode::Async, commands::cmd_labs_status},
    {"labs_reference_eligibility", 10, CommandMode::Async,
     commands::cmd_labs_reference_eligibility},
    {"labs_reference_report", 10, CommandMode::Async, commands::cmd_labs_reference_report},
    {"processing_enroll_subject_from_folder", 10, CommandMode::Async,
     cmd_processing_enroll_subject_from_folder},
    {"processing_subject_embedding_count", 10, CommandMode::Async,
     cmd_processing_subject_embedding_count},
    {"processing_subject_embedding_counts", 10, CommandMode::Async,
     cmd_processing_subject_embedding_counts},
    {"processing_delete_subject_embedding", 10, CommandMode::Async,
     cmd_processing_delete_subject_embedding},
    {"processing_list_subject_embeddings", 10, CommandMode::Async,
     cmd_processing_list_subject_embeddings},
    {"processing_index_headshots", 10, CommandMode::Async, cmd_processing_index_headshots},
    {"processing_enroll_existing_thumbnails", 10, CommandMode::Async,
     cmd_processing_enroll_existing_thumbnails},
    {"processing_calibration_report", 10, CommandMode::Async,
     commands::cmd_processing_calibration_report},
    {"processing_set_ocr_miss_flag", 10, CommandMode::Async,
     commands::cmd_processing_set_ocr_miss_flag},
    {"processing_set_excluded_from_calibration", 10, CommandMode::Async,
     commands::cmd_processing_set_excluded_from_calibration},
    {"processing_set_photo_ocr_miss_flag", 10, CommandMode::Async,
     commands::cmd_processing_set_photo_ocr_miss_flag},
    {"processing_set_photo_excluded_from_calibration", 10, CommandMode::Async,
     commands::cmd_processing_set_photo_excluded_from_calibration},
    {"processing_diagnose_subject", 10, CommandMode::Async,
     commands::cmd_processing_diagnose_subject},
    {"processing_inspect_detection", 10, CommandMode::Async,
     commands::cmd_processing_inspect_detection},
    {"processing_backfill_thumbnails", 10, CommandMode::Async, cmd_processing_backfill_thumbnails},
    {"processing_reindex_jersey_numbers", 10, CommandMode::Async,
     cmd_processing_reindex_jersey_numbers},
    {"roster_ostvik_leagues", 11, CommandMode::Async, commands::cmd_roster_ostvik_leagues},
    {"roster_ostvik_teams", 11, CommandMode::Async, commands::cmd_roster_ostvik_teams},
    {"roster_ostvik_roster", 11, CommandMode::Async, commands::cmd_roster_ostvik_roster},
    {"roster_templates_list", 11, CommandMode::Async, commands::cmd_roster_templates_list},
    {"roster_templates_get", 11, CommandMode::Async, commands::cmd_roster_templates_get},
    {"roster_templates_create", 11, CommandMode::Async, commands::cmd_roster_templates_create},
    {"roster_templates_update", 11, CommandMode::Async, commands::cmd_roster_templates_update},
    {"roster_templates_delete", 11, CommandMode::Async, commands::cmd_roster_templates_delete},
    {"rosters_list", 11, CommandMode::Async, commands::cmd_rosters_list},
    {"rosters_get", 11, CommandMode::Async, commands::cmd_rosters_get},
    {"rosters_create", 11, CommandMode::Async, commands::cmd_rosters_create},
    {"rosters_update", 11, CommandMode::Async, commands::cmd_rosters_update},
    {"rosters_delete", 11, CommandMode::Async, commands::cmd_rosters_delete},
    {"rosters_mark_fetched", 11, CommandMode::Async, commands::cmd_rosters_mark_fetched},
    {"rosters_mark_imported", 11, CommandMode::Async, commands::cmd_rosters_mark_imported},
    {"rosters_detach_from_ostvik", 11, CommandMode::Async,
     commands::cmd_rosters_detach_from_ostvik},
    {"rosters_export_tsv", 11, CommandMode::Async, commands::cmd_rosters_export_tsv},
    {"rosters_export_xlsx", 11, CommandMode::Async, commands::cmd_rosters_export_xlsx},
    {"roster_import_read", 11, CommandMode::Async, commands::cmd_roster_import_read},
    {"code_sets_list", 11, CommandMode::Async, commands::cmd_code_sets_list},
    {"code_sets_get", 11, CommandMode::Async, commands::cmd_code_sets_get},
    {"code_sets_create", 11, CommandMode::Async, commands::cmd_code_sets_create},
    {"code_sets_update", 11, CommandMode::Async, commands::cmd_code_sets_update},
    {"code_sets_delete", 11, CommandMode::Async, commands::cmd_code_sets_delete},
    {"code_set_rows_list", 11, CommandMode::Async, commands::cmd_code_set_rows_list},
    {"code_set_rows_replace", 11, CommandMode::Async, commands::cmd_code_set_rows_replace},
    {"code_set_assignments_for_template", 11, CommandMode::Async,
     commands::cmd_code_set_assignments_for_template},
    {"code_set_assignments_for_set", 11, CommandMode::Async,
     commands::cmd_code_set_assignments_for_set},
    {"code_set_assignments_replace_for_template", 11, CommandMode::Async,
     commands::cmd_code_set_assignments_replace_for_template},
    {"folder_template_default_list", 11, CommandMode::Async,
     commands::cmd_folder_template_default_list},
    {"folder_template_default_get", 11, CommandMode::Async,
     commands::cmd_folder_template_default_get},
    {"folder_template_default_upsert", 11, CommandMode::Async,
     commands::cmd_folder_template_default_upsert},
    {"folder_template_default_delete", 11, CommandMode::Async,
     commands::cmd_folder_template_default_delete},
    {"folder_template_default_effective", 11, CommandMode::Async,
     commands::cmd_folder_template_default_effective},
    {"roster_code_set_assignments_for_roster", 11, CommandMode::Async,
     commands::cmd_roster_code_set_assignments_for_roster},
    {"roster_code_set_assignments_replace_for_roster", 11, CommandMode::Async,
     commands::cmd_roster_code_set_assignments_replace_for_roster},
    {"roster_team_settings_list", 11, CommandMode::Async, commands::cmd_roster_team_settings_list},
    {"roster_team_settings_replace", 11, CommandMode::Async,
     commands::cmd_roster_team_settings_replace},
    {"roster_rows_list", 11, CommandMode::Async, commands::cmd_roster_rows_list},
    {"roster_rows_replace", 11, CommandMode::Async, commands::cmd_roster_rows_replace},
    {"roster_rows_update", 11, CommandMode::Async, commands::cmd_roster_rows_update},
    {"roster_rows_delete", 11, CommandMode::Async, commands::cmd_roster_rows_delete},
    {"roster_binding_get", 11, CommandMode::Async, commands::cmd_roster_binding_get},
    {"roster_binding_list", 11, CommandMode::Async, commands::cmd_roster_binding_list},
    {"roster_binding_upsert", 11, CommandMode::Async, commands::cmd_roster_binding_upsert},
    {"roster_binding_delete", 11, CommandMode::Async, commands::cmd_roster_binding_delete},
    {"roster_effective_for_folder", 11, CommandMode::Async,
     commands::cmd_roster_effective_for_folder},
    {"reports_photos_per_subject", 12, CommandMode::Async,
     commands::cmd_reports_photos_per_subject},
    {"reports_cascade_stats", 12, CommandMode::Async, commands::cmd_reports_cascade_stats},
    {"reports_write_csv", 12, CommandMode::Async, commands::cmd_reports_write_csv},
    {"ftp_destinations_list", 12, CommandMode::Async, commands::cmd_ftp_destinations_list},
    {"ftp_destinations_get", 12, CommandMode::Async, commands::cmd_ftp_destinations_get},
    {"ftp_destinations_create", 12, CommandMode::Async, commands::cmd_ftp_destinations_create},
    {"ftp_destinations_update", 12, CommandMode::Async, commands::cmd_ftp_destinations_update},
    {"ftp_destinations_delete", 12, CommandMode::Async, commands::cmd_ftp_destinations_delete},
    {"ftp_destinations_set_password", 12, CommandMode::Async,
     commands::cmd_ftp_destinations_set_password},
    {"ftp_destinations_clear_password", 12, CommandMode::Async,
     commands::cmd_ftp_destinations_clear_password},
    {"ftp_destinations_test", 12, CommandMode::Async, commands::cmd_ftp_destinations_test},
    {"ftp_send", 12, CommandMode::Async, commands::cmd_ftp_send},
    {"ftp_sends_list", 12, CommandMode::Async, commands::cmd_ftp_sends_list},
    {"ftp_sends_list_by_range", 12, CommandMode::Async, commands::cmd_ftp_sends_list_by_range},
    {"ftp_sends_get", 12, CommandMode::Async, commands::cmd_ftp_sends_get},
    {"ftp_sent_status", 12, CommandMode::Async, commands::cmd_ftp_sent_status},
    {"delivery_csv_export_for_send", 12, CommandMode::Async,
     commands::cmd_delivery_csv_export_for_send},
    {"delivery_csv_export_for_range", 12, CommandMode::Async,
     commands::cmd_delivery_csv_export_for_range},
});

// to_array takes the count from the rows themselves, so this hand-written number is an independent
// check: a row added, or lost in a merge, stops the build until the number is changed as well.
// With one row more the table holds 233 and the assertion fails. It counts rows and nothing else.
// One row dropped and another added in the same edit still gives 232, and a name entered twice is
// counted twice; that second case is left to names_unique below.
static_assert(kTable.size() == 232);

// Indices of kTable sorted by name, for binary search; built by the compiler.
constexpr auto kSorted = [] {
  // Sized from kTable, so the two arrays grow together. An element is a position in kTable and not
  // a copy of the row, which keeps the index at two bytes an entry, 464 bytes for 232 rows, and
  // leaves kTable in its written order. uint16_t can hold positions up to 65535, far above the
  // present last one, 231. The zeros set by the braces last only until the loop below; left as
  // they are, every entry would point at row 0.
  std::array<uint16_t, kTable.size()> idx{};
  // Starts as the identity, so idx[26] is 26, and holds every row position exactly once. Sorting
  // only rearranges the elements, so that stays true afterwards: no row can be missing from the
  // index and none can appear in it twice. The cast narrows from size_t and loses nothing while
  // positions stay at or below 65535; in a larger table position 65536 would wrap to 0 and its row
  // could no longer be found by name.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint16_t>(i);
  // Compares rows by name but moves only their positions. A name that is the start of another
  // comes first, so jobs_list precedes jobs_list_by_org, and the underscore sorts before
  // lower-case letters, which puts the roster_ names ahead of the rosters_ ones. The catalog sync
  // rows stand at positions 25 to 29 and come out as 28, 29, 26, 25, 27: qr, regenerate, start,
  // status, stop. std::sort does not keep equal elements in their old order, which makes no
  // difference while names are unique.
  std::sort(idx.begin(), idx.end(),
            [](uint16_t a, uint16_t b) { return kTable[a].name < kTable[b].name; });
  // The result initializes a constexpr variable, so the sort has to finish during the build; a
  // standard library without a constexpr std::sort fails to compile here instead of sorting at
  // start-up. At run time the index is plain read-only data with no first-call set-up, no lock and
  // no dependence on initialization order, so find_command works from another file's static
  // initializer and from several threads at once.
  return idx;
}();

// Relies on the order of kSorted: equal names end up side by side once sorted, so comparing
// neighbours finds any duplicate. That takes 231 comparisons for 232 rows, where testing each pair
// would take 26796. The rows have to be read through kSorted, because neighbours in kTable's own
// order would miss a name repeated in two distant places. Names that differ only in letter case
// count as different, just as they do in find_command.
constexpr bool names_unique() {
  // Starts at 1 since each step looks back at i - 1; from 0 the unsigned subtraction would wrap
  // round and index outside the array, which a constant expression may not do. The pairs compared
  // are entries 0 and 1, 1 and 2, and so on up to 230 and 231, so the last entry is covered. For
  // instance settings_get, settings_list and settings_set, rows 1, 3 and 2, are neighbours in the
  // index and give two comparisons without a match.
  for (size_t i = 1; i < kSorted.size(); ++i)
    if (kTable[kSorted[i - 1]].name == kTable[kSorted[i]].name) return false;
  // Reached when no neighbouring pair matched, which in a sorted index means that no two rows
  // anywhere share a name: if two equal names stood further apart, whatever lay between them would
  // have to equal both, and a neighbouring pair would have matched already. A table with a single
  // row would skip the loop, arrive here and count as unique.
  return true;
}
// Turns a repeated name into a build error. Without it a duplicate would compile, and find_command
// would return one of the two rows and never the other, the choice resting on how std::sort
// happened to leave equal elements. It catches a row that was copied for a new command and given a
// new function but not a new name, even when the row count above was raised to match. The check
// yields a plain bool, so it tells that a name is repeated but not which one.
static_assert(names_unique());

}  // namespace

// Hands out the rows in their written order, not by name, for callers that walk the whole table.
// The span is a pointer and a length over kTable, so no row is copied, and since kTable lives as
// long as the program, neither the span nor a pointer taken from it goes stale. The elements are
// const, so a caller cannot alter a command. A row's position shifts when another is inserted
// before it, so anything stored for later should hold the name. A caller that invokes bodies has
// to allow for the null one.
std::span<const CommandEntry> command_table() {
  return kTable;
}

// Gives null for a name that is not in the table, so the result has to be tested before use. The
// pointer leads into kTable itself: the caller does not own it, must not delete it, and may keep
// it as long as the program runs. The name is read only during the call, so a view of a temporary
// string is enough. A row that was found need not have something to call: for force_quit the
// pointer is valid but the body is null.
const CommandEntry* find_command(std::string_view name) {
  // Binary search over the positions, about eight name comparisons for 232 rows. The comparator
  // takes two different types, a position on the left and the sought name on the right, because
  // lower_bound calls it that way round; the position becomes a name through kTable. Its ordering
  // has to be the one kSorted was sorted with. If one of them were changed, say to ignore case,
  // and the other not, the search could step past a name that is present.
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](uint16_t i, std::string_view n) { return kTable[i].name < n; });
  // lower_bound tells where a name would go, not whether it is there, so both tests are needed,
  // and the one for end comes first because *it may not be read there. Asking for catalog_sync
  // stops at catalog_sync_qr, the first name not less than it, and the second test turns that near
  // match into null. Asking for zzz runs past zip_export_run, the last name in order, and is
  // caught by the first test. An empty name stops at assignments_create and is refused by the
  // second.
  if (it == kSorted.end() || kTable[*it].name != name) return nullptr;
  // *it is the position of a row and not the row, so it goes through kTable once more: for
  // catalog_sync_start the search lands on an entry holding 26, and the address of kTable[26] is
  // returned. Because that is an address in static storage and not of a local copy, two lookups of
  // one name give the same pointer, and it lies within the span that command_table returns.
  return &kTable[*it];
}

}  // namespace quillmar::commands
