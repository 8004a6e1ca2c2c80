#pragma once
// Subject thumbnails: a small JPEG per subject in the data folder's "thumbnails" folder, made
// from a JPEG or PNG photo, and the back-fill that gives one to every subject without.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "image/fit.h"

namespace quillmar::processing {

inline constexpr uint32_t kThumbnailLongEdge = 256;
inline constexpr uint8_t kThumbnailQuality = 82;

// The thumbnail's pixel size for a w x h source: unchanged up to 256 on the long edge,
// otherwise fitted into 256 keeping the aspect ratio.
image::Size subject_thumbnail_size(uint32_t width, uint32_t height);

// True for the sources a thumbnail is made from: jpg, jpeg, jpe, jfif and png by extension.
bool is_thumbnail_source(const std::filesystem::path& source);

// Writes "thumbnails/{subject_id}.jpg" from `source` and records it in the subject's
// thumbnail_path. Answers the path, none when the source is not a JPEG or PNG by name, or
// the failure.
Result<std::optional<std::string>> make_subject_thumbnail(const AppHandle& app, db::DbPool& pool,
                                                          int64_t subject_id,
                                                          const std::filesystem::path& source);

struct BackfillThumbnailsResult {
  uint64_t scanned = 0, generated = 0, skipped_no_source = 0, errored = 0;
  Json to_json() const;
};

// Every subject without a thumbnail gets one from its newest reference's photo. Only the
// selection failing is an error.
Result<BackfillThumbnailsResult> backfill_subject_thumbnails(const AppHandle& app,
                                                             db::DbPool& pool);

}  // namespace quillmar::processing
