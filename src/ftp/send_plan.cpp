/*
 * Answers the per-file questions of a send from the path text, the crop and the limit, reading the
 * disk only to look for a sidecar. Path decisions share one split at the last slash, so the remote
 * name and the sidecar come from the same last component. Sizes are worked out in two passes, a
 * rounded box and then a fit into it, and the second pass can move a side again.
 */
#include "ftp/send_plan.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/text.h"

namespace quillmar::ftp {

namespace {

bool ends_with_jpeg_extension(const std::string& path) {
  std::string lower = path;
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // the bytes of a non-ASCII path can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view ext : {".jpg", ".jpeg", ".jpe"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// Folder and file name of a path split at its last "/"; the name may be empty.
std::pair<std::string, std::string> split_last(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool is_sidecar_file(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace

SendRoute choose_route(const std::string& path, const std::optional<image::PhotoCrop>& crop,
                       int64_t max_long_edge) {
  bool candidate = (crop && !image::is_identity_crop(*crop)) || max_long_edge > 0;
  return candidate && ends_with_jpeg_extension(path) ? SendRoute::ReEncode : SendRoute::ByteCopy;
}

std::optional<std::string> remote_name(const std::string& path) {
  auto [folder, name] = split_last(path);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<std::filesystem::path> find_sidecar(const std::string& path) {
  auto [folder, name] = split_last(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".photo" is its own stem. "in/A1.JPG" tries
  // "in/A1.xmp" and then "in/A1.JPG.xmp".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  for (const std::string& candidate : {folder + stem + ".xmp", folder + name + ".xmp"})
    if (is_sidecar_file(candidate)) return std::filesystem::path(candidate);
  return std::nullopt;
}

uint32_t round_to_pixels(float v) {
  float r = std::round(v);
  // Written as a negation so that NaN gives 0 too; converting NaN, a negative or a too large float
  // to uint32_t would be undefined.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(r);
}

image::Size fit_into_box(image::Size size, image::Size box) {
  // Both sides of `size` must be above 0, which limited_size checks before it calls.
  double r = std::min(static_cast<double>(box.width) / size.width,
                      static_cast<double>(box.height) / size.height);
  auto side = [r](uint32_t v) {
    double out = std::round(v * r);
    return out < 1 ? 1u : out >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(out);
  };
  return {side(size.width), side(size.height)};
}

image::Size limited_size(image::Size size, int64_t max_long_edge) {
  uint32_t long_edge = std::max(size.width, size.height);
  if (max_long_edge <= 0 || long_edge <= max_long_edge || size.width == 0 || size.height == 0)
    return size;
  float s = static_cast<float>(max_long_edge) / static_cast<float>(long_edge);
  // 4000x9 limited to 1000: s is 0.25 and the box 1000x2, as 2.25 rounds down; the fit then scales
  // by 2/9 and gives 889x2.
  image::Size box{std::max(1u, round_to_pixels(size.width * s)),
                  std::max(1u, round_to_pixels(size.height * s))};
  if (box == size) return size;
  return fit_into_box(size, box);
}

}  // namespace quillmar::ftp
