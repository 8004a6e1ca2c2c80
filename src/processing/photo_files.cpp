/*
 * Lists the photos under a folder and computes short content fingerprints. The scan classifies
 * each walked file by its extension and gathers names, size and times into entries, which
 * photo_file_entry_json turns into objects. The fingerprint and its readability check share
 * read_head, so both take the metadata first and then the start of the file.
 */
#include "processing/photo_files.h"

#include <fmt/format.h>

#include "core/text.h"
#include "exif/capture_time.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"
#include "platform/file_walk.h"

namespace quillmar::processing {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
// A change to this or to either FNV constant gives unchanged files new fingerprints, which no
// longer match the stored ones.
constexpr size_t kFingerprintBytes = 65536;

// A path that ends in a slash has no last name and is returned whole, so the result is empty only
// for an empty path.
std::string last_component(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  std::string name = path.substr(slash + 1);
  return name.empty() ? path : name;
}

}  // namespace

// "IMG.1.JPG" gives "jpg", while ".jpg" and "name." both give the empty text.
std::string photo_extension(const std::string& file_name) {
  if (file_name == "..") return {};
  auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = file_name.substr(dot + 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

Json photo_file_entry_json(const PhotoFileEntry& e) {
  Json out = Json::object();
  out["file_path"] = e.file_path;
  out["file_name"] = e.file_name;
  out["file_size"] = e.file_size;
  out["modified_at"] = e.modified_at ? Json(*e.modified_at) : Json(nullptr);
  out["capture_at"] = e.capture_at ? Json(*e.capture_at) : Json(nullptr);
  out["kind"] = std::string(photo_kind_text(e.kind));
  out["extension"] = e.extension;
  return out;
}

std::vector<PhotoFileEntry> scan_photo_files(const std::string& root, bool recursive) {
  std::vector<PhotoFileEntry> out;
  platform::walk_regular_files(root, recursive ? 0 : 1, [&](const std::string& raw_path) {
    // The cleaned text is for classification and output only. File access below keeps using
    // raw_path, because a name with replaced bytes would no longer find the file.
    std::string path = utf8_lossy(raw_path);
    PhotoFileKind kind = classify_photo_extension(path);
    if (kind == PhotoFileKind::Other) return;
    PhotoFileEntry e;
    e.file_path = path;
    e.file_name = last_component(path);
    e.kind = kind;
    e.extension = photo_extension(e.file_name);
    if (auto info = platform::file_info(raw_path, false)) {
      e.file_size = info->size;
      if (info->mtime_sec >= 0) e.modified_at = info->mtime_sec;
    }
    e.capture_at = exif::read_exif_capture_time(raw_path);
    out.push_back(std::move(e));
  });
  return out;
}

namespace {

// Reads the file's size from its metadata, then up to `cap` bytes of its start into `buf`.
// Answers the bytes read.
Result<size_t> read_head(const std::string& path, unsigned char* buf, size_t cap, uint64_t& size) {
  auto info = QTRY(platform::file_info(path, true));
  size = info.size;
  return platform::read_file_start(path, buf, cap);
}

}  // namespace

// A file of 100000 bytes has its first 65536 bytes hashed and its text ends in "-186a0". An empty
// file skips the loop and gets its hash from the size step alone.
Result<std::string> job_photo_fingerprint(const std::string& path) {
  unsigned char buf[kFingerprintBytes];
  uint64_t size = 0;
  const size_t have = QTRY(read_head(path, buf, sizeof buf, size));
  uint64_t h = kFnvOffset;
  for (size_t i = 0; i < have; ++i) h = (h ^ buf[i]) * kFnvPrime;
  h = (h ^ size) * kFnvPrime;
  return fmt::format("{:016x}-{:x}", h, size);
}

Status check_fingerprint_readable(const std::string& path) {
  unsigned char first = 0;
  uint64_t size = 0;
  QTRY(read_head(path, &first, 1, size));
  return {};
}

}  // namespace quillmar::processing
