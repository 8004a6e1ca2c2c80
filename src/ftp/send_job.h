#pragma once
// One batch of photos to one FTP destination over one connection: each file is sent as it is
// or re-encoded (stored crop, long-edge limit, watermark, JPEG quality), optionally followed
// by its XMP sidecar, and ends with one outcome. Blocking; runs on one blocking-pool worker.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "ftp/client.h"
#include "ftp/watermark.h"
#include "image/photo_crop.h"

namespace quillmar::ftp {

struct SendSettings {
  std::string host;
  int64_t port = 21;
  std::string username;
  std::string password;
  bool secure = false;
  std::string remote_path;
  int64_t max_long_edge = 0;  // 0 or less: no limit
  int64_t jpeg_quality = 85;  // clamped to 1..100 where used
  bool embed_metadata = false;
  WatermarkSettings watermark;
  FtpClientOptions client_options;
};

struct StoredOutcome {
  std::string source_path;
  uint64_t bytes = 0;  // the main file only; 0 when it failed
  bool ok = false;
  std::optional<std::string> error;  // the whole error chain when not ok
};

struct SendResult {
  std::vector<StoredOutcome> outcomes;  // one per requested path, in order
  std::string status;                   // "success", "partial" or "failed"
  uint64_t success_count = 0;
  uint64_t failure_count = 0;
  uint64_t total_bytes = 0;
};

// Keys are the request's path texts exactly.
using CropMap = std::unordered_map<std::string, image::PhotoCrop>;

// Fails as a whole only before the first file: no paths, connection, login, remote folder.
Result<SendResult> run_send(const SendSettings& settings, const CropMap& crops,
                            const std::vector<std::string>& paths);

// The JPEG that the re-encode route uploads for `path`; errors read
// "transforming <path>: <step>: <cause>".
Result<std::string> reencode_for_send(const std::string& path,
                                      const std::optional<image::PhotoCrop>& crop,
                                      const SendSettings& settings);

}  // namespace quillmar::ftp
