#pragma once
// Photo files found by a folder walk, and the content fingerprint that job scans store.
// Used by the photo listing, the job scans, the photo search and the folder indexing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/photo_kind.h"

namespace quillmar::processing {

struct PhotoFileEntry {
  std::string file_path;  // the root text joined with the names below it (invalid UTF-8 replaced)
  std::string file_name;
  uint64_t file_size = 0;              // 0 when the metadata cannot be read
  std::optional<int64_t> modified_at;  // whole seconds, rounded down; none before 1970
  std::optional<int64_t> capture_at;   // DateTimeOriginal as UTC seconds
  PhotoFileKind kind = PhotoFileKind::Direct;
  std::string extension;  // ASCII lower case, no dot; empty for none
};

// {file_path, file_name, file_size, modified_at, capture_at, kind, extension}
Json photo_file_entry_json(const PhotoFileEntry& entry);

// The direct and raw photo files under `root` in walk order: depth first, no links followed,
// the root's own files only unless `recursive`. Never fails; unreadable entries are skipped.
std::vector<PhotoFileEntry> scan_photo_files(const std::string& root, bool recursive);

// The text after the last "." of the name in ASCII lower case; empty for a name without one,
// one whose only "." is its first character, and "..".
std::string photo_extension(const std::string& file_name);

// "<16 hex digits>-<size in hex>": FNV-1a 64 over the first 64 KiB, then the size mixed in as
// one value. The read loops until 64 KiB or the end, so a short read never changes the result.
Result<std::string> job_photo_fingerprint(const std::string& path);
// Succeeds where `job_photo_fingerprint` would get past its metadata, open and first read,
// reading one byte instead of 64 KiB.
Status check_fingerprint_readable(const std::string& path);

}  // namespace quillmar::processing
