/*
 * Turns a photo into an upright JPEG fitted to a given long edge. Loading takes one of two ways:
 * with an ExifTool path only an embedded JPEG is used, with no falling back to the file's own
 * pixels; without one the file itself is decoded. Either way the source carries its orientation
 * and its failure text along, because pixels may be read only later, in first_output. Orientation
 * is applied before that call, so the size answered and the size fitted are both those of the
 * upright image.
 */
#include "image/preview_maker.h"

#include <fmt/format.h>

#include <charconv>

#include "core/text.h"
#include "exif/exiftool_run.h"
#include "exif/orientation.h"
#include "image/vips_runtime.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace quillmar::image {

namespace {

// Tried in this order, and the first tag with a large enough answer wins, so a later tag is not
// asked for once an earlier one has served.
constexpr const char* kRawPreviewTags[] = {"-JpgFromRaw", "-PreviewImage", "-OtherImage",
                                           "-ThumbnailImage"};
// An answer must be larger than this: exactly 1024 bytes is passed over and the next tag is tried.
constexpr size_t kMinEmbeddedJpeg = 1024;

tl::unexpected<std::string> made_fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

Made<PreviewSource> load_embedded(const std::filesystem::path& path,
                                  const std::filesystem::path& exiftool, uint32_t wanted) {
  // Built before anything runs, since each failure below answers this same text. It also goes into
  // the PreviewSource beside an empty prefix, which makes decode_failure answer it whole and drop
  // the cause.
  const std::string failure =
      fmt::format("no embedded preview in {} and sips fallback failed: sips fallback is macOS-only",
                  path.string());
  std::optional<std::string> bytes;
  for (const char* tag : kRawPreviewTags) {
    auto run = exif::run_exiftool(exiftool, {"-b", tag}, {path.string()});
    if (!run) return made_fail(failure);  // cannot be started: stop trying
    if (run->success() && run->stdout_text.size() > kMinEmbeddedJpeg) {
      bytes = std::move(run->stdout_text);
      break;
    }
  }
  if (!bytes) return made_fail(failure);
  auto image = decode_image_buffer(std::move(*bytes), wanted);
  if (!image) return made_fail(failure);
  return PreviewSource{std::move(*image), exiftool_orientation(exiftool, path), "", failure};
}

}  // namespace

uint32_t exiftool_orientation(const std::filesystem::path& exiftool,
                              const std::filesystem::path& path) {
  auto run = exif::run_exiftool(exiftool, {"-n", "-s3", "-Orientation"}, {path.string()});
  if (!run) return 1;
  std::string text = utf8_lossy(run->stdout_text);
  std::string_view t = trim_white_space(text);
  // from_chars takes no leading plus, so one is removed first: "+6" gives 6, while "++6" and "-6"
  // give 1. Text left over after the digits, as in "6 x", also gives 1.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+' || t.front() == '-') return 1;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return 1;
  return value;
}

Made<PreviewSource> load_preview_source(const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& exiftool,
                                        uint32_t wanted_long_edge) {
  if (exiftool) return load_embedded(path, *exiftool, wanted_long_edge);
  uint32_t orientation = exif::read_file_orientation(path);
  auto image = decode_image_file(path, wanted_long_edge);
  if (!image)
    return made_fail(fmt::format("decode {}: {}", path.string(), image.error().outermost()));
  return PreviewSource{std::move(*image), orientation, fmt::format("decode {}: ", path.string()),
                       ""};
}

Made<Image> fit_within_long_edge(const Image& image, uint32_t long_edge) {
  Size target = fit_size(image.size(), long_edge);
  if (target == image.size()) return image;
  auto out = resize_exact(image, target, Filter::Triangle);
  if (!out) return made_fail(fmt::format("resize: {}", out.error().outermost()));
  return std::move(*out);
}

Made<Image> first_output(const PreviewSource& source, const Image& oriented, uint32_t long_edge) {
  Size target = fit_size(oriented.size(), long_edge);
  // An image that already fits is still copied into memory, not just handed on. Otherwise a
  // damaged file would fail later, inside write_jpeg, and be reported as an encoding error instead
  // of a decoding one.
  auto out = target == oriented.size() ? materialized(oriented)
                                       : resize_exact(oriented, target, Filter::Triangle);
  if (!out) return made_fail(source.decode_failure(out.error().outermost()));
  return std::move(*out);
}

Made<void> write_jpeg(const Image& image, const std::filesystem::path& dest, uint8_t quality) {
  // The whole JPEG is encoded in memory before the destination is touched, so a failed encode
  // leaves an older file there as it was.
  auto bytes = encode_jpeg(image, quality);
  if (!bytes) return made_fail(fmt::format("encode jpeg: {}", bytes.error().outermost()));
  auto written = platform::write_file_atomically(dest, *bytes, 0644);
  if (!written)
    return made_fail(fmt::format("write {}: {}", dest.string(), written.error().outermost()));
  return {};
}

Made<Size> make_preview(const std::filesystem::path& source, const std::filesystem::path& dest,
                        const std::optional<std::filesystem::path>& exiftool, uint32_t long_edge,
                        uint8_t quality) {
  // A failure names its own file's fault even while other files decode at the same time.
  return with_own_vips_error([&]() -> Made<Size> {
    // This body can run twice, the second time after a failure, so it starts again from the source
    // file and moves nothing out of the captured arguments.
    auto loaded = load_preview_source(source, exiftool, long_edge);
    if (!loaded) return made_fail(loaded.error());
    Image oriented = apply_orientation(loaded->image, loaded->orientation);
    Size size = oriented.size();
    auto fitted = first_output(*loaded, oriented, long_edge);
    if (!fitted) return made_fail(fitted.error());
    auto written = write_jpeg(*fitted, dest, quality);
    if (!written) return made_fail(written.error());
    return size;
  });
}

}  // namespace quillmar::image
