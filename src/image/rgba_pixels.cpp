/*
 * Brings PNG or JPEG files and raw RGBA buffers through libvips and back out as plain RGBA bytes.
 * Both entry points wrap their input in a VipsHold, which swaps its image for the result of each
 * step, and end in rgba_of, which normalises the bands and copies the pixels out. Because libvips
 * works lazily, much of the decoding and resampling happens only in that last copy, so a failure
 * can still appear there. Each failing call must be followed at once by vips_failure, before
 * another call adds to the error text.
 */
#include "image/rgba_pixels.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <cstring>
#include <string>

#include "image/vips_runtime.h"

namespace quillmar::image {

namespace {

// One image that each step replaces by the operation it builds on it.
struct VipsHold {
  VipsImageRef ref;
  VipsImage* get() const { return ref.get(); }
  // `step(in, out)` is a libvips operation call; false when it fails.
  template <class F>
  bool then(F&& step) {
    // The old image stays held while the new operation is built on it. It is let go only after
    // success, when the new image keeps its own reference to its input; after a failure ref is
    // unchanged.
    VipsImageRef out = VipsImageRef::build([&](VipsImage** o) { return step(ref.get(), o); });
    if (!out) return false;
    ref = std::move(out);
    return true;
  }
};

tl::unexpected<Error> vips_failure() {
  return fail(take_vips_error());
}

// Four 8-bit sRGB bands, then the pixels copied out.
Result<Pixels8> rgba_of(VipsHold& img) {
  // The order of these steps matters. Colour is converted first, then the format is brought to 8
  // bits, and only then is alpha added, because 255 means opaque only on the 8-bit scale.
  if (vips_image_guess_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB &&
      !img.then([](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      }))
    return vips_failure();
  if (img.get()->BandFmt != VIPS_FORMAT_UCHAR &&
      !img.then([](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
    return vips_failure();
  if (img.get()->Bands == 3 && !img.then([](VipsImage* in, VipsImage** out) {
        return vips_bandjoin_const1(in, out, 255.0, nullptr);
      }))
    return vips_failure();
  if (img.get()->Bands != 4) return fail(fmt::format("unexpected band count {}", img.get()->Bands));
  size_t size = 0;
  // This runs the pipeline, so a truncated file that opened without complaint can fail here. The
  // buffer belongs to the caller and is freed once it has been copied into the vector.
  void* mem = vips_image_write_to_memory(img.get(), &size);
  if (!mem) return vips_failure();
  Pixels8 px{
      static_cast<uint32_t>(img.get()->Xsize), static_cast<uint32_t>(img.get()->Ysize), 4, {}};
  px.data.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  return px;
}

}  // namespace

Result<Pixels8> decode_rgba_file_as(const std::filesystem::path& path, std::string_view format,
                                    uint64_t max_pixels) {
  ensure_vips_started();
  // Naming the loader means a file whose content does not match the stated format fails to open
  // instead of being read as something else.
  const char* loader = format == "png" ? "pngload" : format == "jpeg" ? "jpegload" : nullptr;
  if (!loader) return fail(fmt::format("unsupported image format: {}", format));
  const std::string p = path.string();
  VipsImage* opened = nullptr;
  if (vips_call(loader, p.c_str(), &opened, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr))
    return vips_failure();
  VipsHold img{VipsImageRef::take(opened)};
  // Multiplied in 64 bits, since 70000 x 70000 is 4.9 billion and would not fit in 32. A
  // max_pixels of 0 turns the limit off.
  uint64_t pixels = uint64_t(img.get()->Xsize) * uint64_t(img.get()->Ysize);
  if (max_pixels > 0 && pixels > max_pixels)
    return fail(fmt::format("image too large: {}x{}", img.get()->Xsize, img.get()->Ysize));
  return rgba_of(img);
}

Result<Pixels8> resize_rgba(const Pixels8& pixels, Size size) {
  ensure_vips_started();
  if (pixels.channels != 4 || pixels.width == 0 || pixels.height == 0)
    return fail("resize needs RGBA pixels");
  if (size.width == 0 || size.height == 0) return fail("zero output size");
  // libvips takes its own copy, so the pipeline does not depend on the caller's buffer.
  VipsHold img{VipsImageRef::take(vips_image_new_from_memory_copy(
      pixels.data.data(), pixels.data.size(), static_cast<int>(pixels.width),
      static_cast<int>(pixels.height), 4, VIPS_FORMAT_UCHAR))};
  if (!img.get()) return vips_failure();
  // Each side has its own scale, so the proportions may change: 200x100 to 100x100 uses 0.5 across
  // and 1.0 down.
  const double hs = static_cast<double>(size.width) / pixels.width;
  const double vs = static_cast<double>(size.height) / pixels.height;
  if (!img.then([&](VipsImage* in, VipsImage** out) {
        return vips_resize(in, out, hs, "vscale", vs, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
      }))
    return vips_failure();
  // The resizer's own rounding can leave a side one pixel off the exact size.
  if ((uint32_t(img.get()->Xsize) != size.width || uint32_t(img.get()->Ysize) != size.height) &&
      !img.then([&](VipsImage* in, VipsImage** out) {
        return vips_embed(in, out, 0, 0, size.width, size.height, "extend", VIPS_EXTEND_COPY,
                          nullptr);
      }))
    return vips_failure();
  return rgba_of(img);
}

}  // namespace quillmar::image
