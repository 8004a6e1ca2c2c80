#pragma once
// Indexes the program adds for its own reads on large catalogues and for deletes that would
// otherwise scan a table. They are not schema steps:
// they are created at open, after the migrations, so the schema version stays where the
// migrations leave it and a database made here still opens in any program of that version.

#include <array>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

struct ReadIndex {
  std::string_view name;
  std::string_view definition;  // what follows "CREATE INDEX IF NOT EXISTS <name> ON "
};

inline constexpr std::array<ReadIndex, 11> kReadIndexes = {{
    // The Library's page order, so a deep page skips rows in the index; with the searched
    // texts beside it, a text filter walks it without reading the table.
    {"idx_extra_cat_assets_page_order",
     "cat_assets((capture_at IS NULL), capture_at DESC, id DESC, people, keywords)"},
    // The file-name search, without reading the table.
    {"idx_extra_cat_instances_filename_asset", "cat_file_instances(filename, asset_id)"},
    // The phone manifest's cursor order, with the columns a page sends, so a page is read
    // from consecutive index entries instead of one table page per asset.
    {"idx_extra_cat_assets_manifest",
     "cat_assets(updated_at, id, content_hash, capture_at, width, height, rating, people, "
     "keywords)"},
    // Volume and folder filters and the subfolder listing, without touching the table.
    {"idx_extra_cat_instances_volume_path",
     "cat_file_instances(volume_id, rel_path, asset_id, bytes)"},
    // The top level of the folder tree, grouped in index order.
    {"idx_extra_cat_instances_top_folder",
     "cat_file_instances(volume_id, (CASE WHEN instr(rel_path, '/') > 0 THEN substr(rel_path, 1, "
     "instr(rel_path, '/') - 1) ELSE '' END), asset_id, bytes, rel_path)"},
    // The derivative total of the statistics.
    {"idx_extra_cat_derivatives_bytes", "cat_derivatives(bytes)"},
    // A job scan's look-up of each path by job and exact path text.
    {"idx_extra_job_photos_job_path", "job_photos(job_id, file_path)"},
    // An asset's first file by role (raw, then original, then the rest, ties by id) and its
    // volumes, without the table or a sort.
    {"idx_extra_cat_instances_asset_role",
     "cat_file_instances(asset_id, (CASE role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 "
     "END), id, role, filename, rel_path, volume_id)"},
    // An asset's preview generation, without the table.
    {"idx_extra_cat_derivatives_asset_kind",
     "cat_derivatives(asset_id, kind, gen_dim, gen_quality)"},
    // The two subject references the schema leaves without an index: deleting a subject sets
    // them to NULL, and without these each deleted subject read every face and every job photo
    // (100 subjects over 300,000 faces took 15 s). Only the rows that name a subject are kept.
    {"idx_extra_face_detections_aws_person",
     "face_detections(aws_person_subject_id) WHERE aws_person_subject_id IS NOT NULL"},
    {"idx_extra_job_photos_detected_subject",
     "job_photos(detected_subject_id) WHERE detected_subject_id IS NOT NULL"},
}};

// Earlier additions that newer ones replaced; dropped at open.
inline constexpr std::array<std::string_view, 1> kRetiredReadIndexes = {
    "idx_extra_cat_assets_updated"};

// Drops the retired ones and creates the missing ones (gathering planner statistics for those
// just made).
Status create_read_indexes(Connection& conn);

}  // namespace quillmar::db
