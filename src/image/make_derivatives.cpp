/*
 * Decodes one picture and writes a preview JPEG, a thumbnail JPEG, both or neither from it. The
 * decode is sized for the largest output wanted, then oriented, and the preview is made before the
 * thumbnail because the thumbnail is scaled from it. The first step that fails ends the run with
 * its error.
 */
#include "image/make_derivatives.h"

#include <algorithm>

#include "image/vips_runtime.h"
#include "platform/catalog_fs.h"

namespace quillmar::image {

namespace {

Made<Size> make_derivatives_once(const std::filesystem::path& source,
                                 const std::optional<std::filesystem::path>& exiftool,
                                 const std::optional<DerivativeTarget>& preview,
                                 const std::optional<DerivativeTarget>& thumb,
                                 const std::optional<std::filesystem::path>& existing_preview) {
  std::filesystem::path decode_path = source;
  std::optional<std::filesystem::path> decode_exiftool = exiftool;
  uint32_t wanted;
  // A thumbnail alone can come from the preview already on disk instead of the source. The
  // returned size is then measured on that preview.
  if (!preview && existing_preview && platform::is_file_following_links(*existing_preview)) {
    decode_path = *existing_preview;
    decode_exiftool.reset();
    wanted = thumb ? thumb->long_edge : 512;
  } else if (preview && thumb) {
    // One decode serves both outputs, so it must suit the larger: edges of 2048 and 320 ask for
    // 2048.
    wanted = std::max(preview->long_edge, thumb->long_edge);
  } else if (preview || thumb) {
    wanted = preview ? preview->long_edge : thumb->long_edge;
  } else {
    wanted = 512;
  }

  auto loaded = load_preview_source(decode_path, decode_exiftool, wanted);
  if (!loaded) return tl::unexpected(loaded.error());
  Image oriented = apply_orientation(loaded->image, loaded->orientation);
  // Taken after orientation, so a stored 6000 x 4000 picture with orientation 6 reports 4000 x
  // 6000.
  const Size size = oriented.size();

  // The first output reads the decode once; the thumb is scaled from the preview-sized image.
  std::optional<Image> base;
  if (preview) {
    auto fitted = first_output(*loaded, oriented, preview->long_edge);
    if (!fitted) return tl::unexpected(fitted.error());
    auto written = write_jpeg(*fitted, preview->path, preview->quality);
    if (!written) return tl::unexpected(written.error());
    // Kept only after the preview is written; its presence below tells the thumbnail step not to
    // read the decode again.
    base = std::move(*fitted);
  }
  if (thumb) {
    auto fitted = base ? fit_within_long_edge(*base, thumb->long_edge)
                       : first_output(*loaded, oriented, thumb->long_edge);
    if (!fitted) return tl::unexpected(fitted.error());
    auto written = write_jpeg(*fitted, thumb->path, thumb->quality);
    if (!written) return tl::unexpected(written.error());
  }
  return size;
}

}  // namespace

// Decoding and both writes run inside the wrapper because libvips keeps its error text in one
// buffer for the whole process.
Made<Size> make_derivatives(const std::filesystem::path& source,
                            const std::optional<std::filesystem::path>& exiftool,
                            const std::optional<DerivativeTarget>& preview,
                            const std::optional<DerivativeTarget>& thumb,
                            const std::optional<std::filesystem::path>& existing_preview) {
  // A failure names its own file's fault even while other files decode at the same time.
  return with_own_vips_error(
      [&] { return make_derivatives_once(source, exiftool, preview, thumb, existing_preview); });
}

}  // namespace quillmar::image
