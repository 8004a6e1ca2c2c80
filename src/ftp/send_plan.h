#pragma once
// The decisions the send job makes per file before any byte moves: the route, the remote
// name, the sidecar to follow the file and the size a re-encoded photo gets.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "image/fit.h"
#include "image/photo_crop.h"

namespace quillmar::ftp {

enum class SendRoute { ByteCopy, ReEncode };

// Re-encode only a JPEG (".jpg", ".jpeg", ".jpe", any case) that has a crop that changes
// something, or any JPEG when a long-edge limit is set. Everything else goes byte for byte.
SendRoute choose_route(const std::string& path, const std::optional<image::PhotoCrop>& crop,
                       int64_t max_long_edge);

// The path's last component; none when it has no name (empty, ends in "/", "." or "..") or
// the name is not UTF-8.
std::optional<std::string> remote_name(const std::string& path);

// The XMP sidecar beside `path`: "<stem>.xmp" first, then "<name>.xmp"; the first that exists
// and is not a folder.
std::optional<std::filesystem::path> find_sidecar(const std::string& path);

// The size after the long-edge limit: a box of the limit's scale (single precision), then the
// picture fitted into that box keeping its aspect (double precision). Unchanged when the
// limit is 0 or less or already met.
image::Size limited_size(image::Size size, int64_t max_long_edge);

// `size` fitted into `box` keeping the aspect ratio, each side rounded and at least 1.
image::Size fit_into_box(image::Size size, image::Size box);

// Single-precision value to a pixel count: rounded half away from zero, saturating.
uint32_t round_to_pixels(float v);

}  // namespace quillmar::ftp
