#pragma once
// The photo index: one row per photo file with its searchable metadata (people, keywords,
// title, headline, description, each also lower-cased for search), its modification time,
// size and capture time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "exif/exiftool_read.h"

namespace quillmar::store {

// The five index tags in column order: persons, keywords, title, headline, description.
inline constexpr std::array<const char*, 5> kIndexTags = {
    "XMP-iptcExt:PersonInImage", "XMP-dc:Subject", "XMP-dc:Title", "XMP-photoshop:Headline",
    "XMP-dc:Description"};

// One index row as the commands answer it.
struct IndexedPhoto {
  std::string file_path;
  std::string file_name;
  int64_t mtime = 0;
  int64_t file_size = 0;
  std::optional<int64_t> capture_at;
  std::array<std::optional<std::string>, 5> values;  // by kIndexTags
};
Json indexed_photo_json(const IndexedPhoto& photo);

// The last component of a path text ("/" and "\" separate); the whole text when it has none.
std::string index_file_name(const std::string& path);

// Stat facts of a file as the index stores them: mtime in whole seconds (0 before 1970).
struct IndexFileFacts {
  int64_t mtime = 0;
  int64_t file_size = 0;
  std::optional<int64_t> capture_at;
};

// The row of `path` from its facts and what ExifTool read (absent tags give NULL).
IndexedPhoto make_indexed_photo(const std::string& path, const IndexFileFacts& facts,
                                const exif::FileTags& tags);

// The one statement that stores a row; `indexed_at` is the statement's CURRENT_TIMESTAMP.
Status upsert_photo_index_row(db::Connection& conn, const IndexedPhoto& photo);

// Re-reads one file (stat, capture time, one ExifTool read of the index tags) and stores its
// row. The writer connection is taken only around the upsert, never while ExifTool runs, so
// the caller must not hold it.
Result<IndexedPhoto> reindex_photo_file(db::DbPool& pool, const std::filesystem::path& exiftool,
                                        const std::string& file_path);

}  // namespace quillmar::store
