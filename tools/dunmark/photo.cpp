/*
 * Decodes a photo in the format its file name claims. decode_photo() first gets a loader name from
 * photo_format(), so a refused extension ends the work before the file is opened, and then
 * converts the decoded image to 8-bit RGB. Errors from decoding and from conversion leave through
 * the same path as one-line messages.
 */
#include "tools/dunmark/photo.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace quillmar::dunmark {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Only A to Z move, by 32 ('P' 80 becomes 'p' 112); other bytes, UTF-8 ones included, pass
  // unchanged whatever the locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  return out;
}

// Extensions of formats that are known by name but not decoded here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNamedOnly = {{
    {"avif", "Avif"},
    {"gif", "Gif"},
    {"tif", "Tiff"},
    {"tiff", "Tiff"},
    {"tga", "Tga"},
    {"dds", "Dds"},
    {"bmp", "Bmp"},
    {"ico", "Ico"},
    {"hdr", "Hdr"},
    {"exr", "OpenExr"},
    {"pbm", "Pnm"},
    {"pam", "Pnm"},
    {"ppm", "Pnm"},
    {"pgm", "Pnm"},
    {"pnm", "Pnm"},
    {"ff", "Farbfeld"},
    {"qoi", "Qoi"},
}};

}  // namespace

Result<std::string> photo_format(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  std::string ext = p.extension().string();
  // extension() keeps the dot: "a.PNG" gives ".PNG", then "png". "a." gives a lone dot and ".png"
  // gives nothing, so both end as undetermined.
  if (ext.size() > 1)
    ext = ascii_lower(ext.substr(1));
  else
    ext.clear();
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return std::string("jpeg");
  if (ext == "png" || ext == "apng") return std::string("png");
  if (ext == "webp") return std::string("webp");
  for (const auto& [e, name] : kNamedOnly)
    if (ext == e) return fail(fmt::format("The image format {} is not supported", name));
  return fail("The image format could not be determined");
}

Result<image::RgbPixels> decode_photo(const std::string& path) {
  const std::string format = QTRY(photo_format(path));
  auto pixels =
      image::decode_image_file_as(path, format, 0, kMaxDecodedBytes)
          .and_then([](const image::Image& img) { return image::to_rgb8_as_stored(img); });
  if (pixels) return pixels;
  // The codec's text may run over several lines; each message stays on one.
  std::string text = pixels.error().outermost();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The replacement holds no newline, so the loop ends; "a\nb\n" has lost its last newline above
  // and becomes "a: b".
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, ": ");
  return fail(text);
}

}  // namespace quillmar::dunmark
