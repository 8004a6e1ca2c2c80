#pragma once
// Folder enrolment: every photo of a folder (or one photo file) analysed, its best face passed
// through the reference gate and stored as a new reference of the subject.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

// The photo files (direct or raw by extension) of `folder`, in listing order, depth first:
// only its own entries unless `recursive`. Symbolic links are never followed and entries that
// cannot be read are skipped. A `folder` that is a photo file lists itself.
std::vector<std::filesystem::path> list_enrolment_photos(const std::filesystem::path& folder,
                                                         bool recursive);

struct EnrollFolderResult {
  int64_t subject_id = 0;
  uint64_t files_scanned = 0, embeddings_added = 0, no_face = 0, errored = 0, gated = 0;
  Json to_json() const;
};

// Fails, keeping the references added so far, when an embedding cannot be encoded, the gate
// fails or the insert fails; every other problem is one file's status.
Result<EnrollFolderResult> enroll_subject_from_folder(const AppHandle& app, db::DbPool& pool,
                                                      int64_t subject_id,
                                                      const std::filesystem::path& folder,
                                                      bool recursive);

Result<Json> cmd_processing_enroll_subject_from_folder(CommandContext& ctx);

}  // namespace quillmar::commands
