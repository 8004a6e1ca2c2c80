#pragma once
// Real photo files for tests: JPEG, PNG and WebP written by libvips, with EXIF tags set by
// the real ExifTool. The picture has four coloured quadrants (top-left red, top-right green,
// bottom-left blue, bottom-right white) so that turns and mirrors can be checked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "image/image.h"

namespace quillmar::testing {

enum class PhotoFormat { Jpeg, Png, PngWithAlpha, Webp, Tiff };

// Writes a w x h photo; throws on failure.
void write_test_photo(const std::filesystem::path& path, uint32_t w, uint32_t h,
                      PhotoFormat format = PhotoFormat::Jpeg, int quality = 85);

// Writes packed 8-bit RGB pixels as a PNG, so they read back unchanged; throws on failure.
void write_png(const std::filesystem::path& path, const image::RgbPixels& pixels);

// A camera raw file as the writers meet it: a TIFF (the container of most raw formats) under
// the raw name `path`, carrying the camera's EXIF: capture time kCameraCaptureTime, exposure
// 1/250 s, lens "EF 50mm", and the camera's own rating 1, title "camera" and blank comment that
// a written value must win over. Throws on failure.
inline constexpr const char* kCameraCaptureTime = "2024:05:06 07:08:09";
void write_camera_raw(const std::filesystem::path& path);

// Runs ExifTool with `args` on the file in place ("-overwrite_original", args, "--", path);
// throws when it fails.
void exiftool_write(const std::filesystem::path& path, const std::vector<std::string>& args);
// The same for many files in one ExifTool process (-execute between them).
void exiftool_write_each(
    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>& jobs);

// Pixel size and the colour at a point of a decoded image file (orientation not applied).
struct DecodedInfo {
  uint32_t width = 0, height = 0;
  int bands = 0;
};
DecodedInfo decoded_info(const std::filesystem::path& path);
// The colour quadrant ('R', 'G', 'B', 'W' or '?') at fractional position (fx, fy).
char quadrant_colour_at(const std::filesystem::path& path, double fx, double fy);

// One tag's value as a plain ExifTool run prints it ("-n -s3"), trailing newlines cut; empty
// when the file does not carry it.
std::string exiftool_read(const std::filesystem::path& path, const std::string& tag);

// What `exiftool -j -G1` prints for the file, as one object keyed "group:tag"; empty when it
// fails.
Json exiftool_groups(const std::filesystem::path& path);

// The markers of a JPEG's head up to its first scan, parsed from the bytes: "SOI", then one name
// per segment ("DQT", "SOF0", "DHT", "SOS"; an APPn segment as "APPn" and the identifier its
// payload starts with up to the first NUL, as in "APP0 JFIF" or "APP1 Exif"). A head that breaks
// off ends with "cut". At most `at_most` names.
std::vector<std::string> jpeg_head_markers(const std::string& jpeg, size_t at_most = SIZE_MAX);

// True when the exiftool program can be found on PATH.
bool have_exiftool();

}  // namespace quillmar::testing
