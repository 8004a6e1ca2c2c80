#include "image/image.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>

#include "image/vips_runtime.h"

namespace quillmar::image {

struct Image::Raster {
  VipsImage* vi = nullptr;
  std::shared_ptr<const std::string> source_bytes;          // what a buffer decode reads from
  std::shared_ptr<const std::vector<uint8_t>> pixel_bytes;  // what an RGB wrap reads from
  bool in_memory = false;
  ~Raster() {
    if (vi) g_object_unref(vi);
  }
};

namespace {

using Raster = Image::Raster;

// Owns one VipsImage reference until released into a Raster.
struct VipsRef {
  VipsImage* vi = nullptr;
  VipsRef() = default;
  explicit VipsRef(VipsImage* v) : vi(v) {}
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  VipsRef(VipsRef&& o) noexcept : vi(o.vi) { o.vi = nullptr; }
  VipsRef& operator=(VipsRef&& o) noexcept {
    std::swap(vi, o.vi);
    return *this;
  }
  ~VipsRef() {
    if (vi) g_object_unref(vi);
  }
  VipsImage* release() {
    VipsImage* v = vi;
    vi = nullptr;
    return v;
  }
};

tl::unexpected<Error> vips_failure() {
  return fail(take_vips_error());
}

// Alpha dropped, 8-bit sRGB, three bands.
Result<VipsRef> to_srgb8(VipsRef in) {
  if (vips_image_hasalpha(in.vi) && in.vi->Bands > 1) {
    VipsRef out;
    if (vips_extract_band(in.vi, &out.vi, 0, "n", in.vi->Bands - 1, nullptr)) return vips_failure();
    in = std::move(out);
  }
  if (vips_image_guess_interpretation(in.vi) != VIPS_INTERPRETATION_sRGB ||
      in.vi->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsRef out;
    if (vips_colourspace(in.vi, &out.vi, VIPS_INTERPRETATION_sRGB, nullptr)) return vips_failure();
    in = std::move(out);
  }
  if (in.vi->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsRef out;
    if (vips_cast_uchar(in.vi, &out.vi, nullptr)) return vips_failure();
    in = std::move(out);
  }
  if (in.vi->Bands == 1) {
    VipsRef out;
    VipsImage* bands[3] = {in.vi, in.vi, in.vi};
    if (vips_bandjoin(bands, &out.vi, 3, nullptr)) return vips_failure();
    in = std::move(out);
  } else if (in.vi->Bands > 3) {
    VipsRef out;
    if (vips_extract_band(in.vi, &out.vi, 0, "n", 3, nullptr)) return vips_failure();
    in = std::move(out);
  }
  return in;
}

// The largest JPEG shrink (1, 2, 4 or 8) that keeps the long edge at or above `wanted`.
int jpeg_shrink_for(uint32_t w, uint32_t h, uint32_t wanted) {
  if (wanted == 0) return 1;
  uint32_t long_edge = std::max(w, h);
  int shrink = 1;
  for (int s : {2, 4, 8})
    if ((long_edge + s - 1) / s >= wanted) shrink = s;
  return shrink;
}

bool loader_is(const char* loader, const char* kind) {
  return loader && std::strstr(loader, kind) != nullptr;
}

Result<Image> finish_decode(VipsRef header, std::shared_ptr<const std::string> bytes,
                            const std::function<Result<VipsRef>(int shrink, double scale)>& open,
                            const char* loader, uint32_t wanted) {
  Size full{static_cast<uint32_t>(header.vi->Xsize), static_cast<uint32_t>(header.vi->Ysize)};
  VipsRef pixels;
  if (wanted > 0 && loader_is(loader, "Jpeg")) {
    int shrink = jpeg_shrink_for(full.width, full.height, wanted);
    if (shrink > 1) pixels = QTRY(open(shrink, 0));
  } else if (wanted > 0 && loader_is(loader, "Webp") &&
             std::max(full.width, full.height) > wanted) {
    double scale = static_cast<double>(wanted) / std::max(full.width, full.height);
    // Stay a little above the wanted size so that the final resample still has pixels to use.
    scale = std::min(1.0, scale * 1.01);
    pixels = QTRY(open(0, scale));
  }
  if (!pixels.vi) pixels = std::move(header);
  VipsRef rgb = QTRY(to_srgb8(std::move(pixels)));
  auto raster = std::make_shared<Raster>();
  raster->vi = rgb.release();
  raster->source_bytes = std::move(bytes);
  return Image(std::move(raster), full, 1);
}

// Raster dimensions that correspond to logical size `s` under the image's orientation.
Size raster_size_for(Size s, uint32_t orientation) {
  return orientation >= 5 && orientation <= 8 ? Size{s.height, s.width} : s;
}

Result<VipsRef> apply_turn(VipsImage* in, uint32_t o) {
  VipsRef a, b;
  switch (o) {
    case 2:
      if (vips_flip(in, &a.vi, VIPS_DIRECTION_HORIZONTAL, nullptr)) return vips_failure();
      return a;
    case 3:
      if (vips_rot(in, &a.vi, VIPS_ANGLE_D180, nullptr)) return vips_failure();
      return a;
    case 4:
      if (vips_flip(in, &a.vi, VIPS_DIRECTION_VERTICAL, nullptr)) return vips_failure();
      return a;
    case 5:  // mirror across the main diagonal: turn clockwise, then mirror left-right
      if (vips_rot(in, &a.vi, VIPS_ANGLE_D90, nullptr)) return vips_failure();
      if (vips_flip(a.vi, &b.vi, VIPS_DIRECTION_HORIZONTAL, nullptr)) return vips_failure();
      return b;
    case 6:
      if (vips_rot(in, &a.vi, VIPS_ANGLE_D90, nullptr)) return vips_failure();
      return a;
    case 7:  // mirror across the other diagonal: turn counter-clockwise, then mirror
      if (vips_rot(in, &a.vi, VIPS_ANGLE_D270, nullptr)) return vips_failure();
      if (vips_flip(a.vi, &b.vi, VIPS_DIRECTION_HORIZONTAL, nullptr)) return vips_failure();
      return b;
    case 8:
      if (vips_rot(in, &a.vi, VIPS_ANGLE_D270, nullptr)) return vips_failure();
      return a;
    default:
      g_object_ref(in);
      return VipsRef(in);
  }
}

Result<VipsRef> copy_to_memory(VipsImage* in) {
  VipsImage* out = vips_image_copy_memory(in);
  if (!out) return vips_failure();
  return VipsRef(out);
}

// The raster resampled to `target` raster dimensions.
Result<VipsRef> resample(VipsImage* in, Size target, Filter filter) {
  if (static_cast<uint32_t>(in->Xsize) == target.width &&
      static_cast<uint32_t>(in->Ysize) == target.height) {
    g_object_ref(in);
    return VipsRef(in);
  }
  double hs = static_cast<double>(target.width) / in->Xsize;
  double vs = static_cast<double>(target.height) / in->Ysize;
  VipsKernel kernel = filter == Filter::Triangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
  VipsRef out;
  if (vips_resize(in, &out.vi, hs, "vscale", vs, "kernel", kernel, nullptr)) return vips_failure();
  // Rounding inside the resizer can leave a side one pixel off the exact target.
  if (static_cast<uint32_t>(out.vi->Xsize) != target.width ||
      static_cast<uint32_t>(out.vi->Ysize) != target.height) {
    VipsRef fixed;
    if (vips_embed(out.vi, &fixed.vi, 0, 0, target.width, target.height, "extend", VIPS_EXTEND_COPY,
                   nullptr))
      return vips_failure();
    out = std::move(fixed);
  }
  return out;
}

// Pixels of the image at its logical size with orientation applied, as a pipeline.
Result<VipsRef> logical_pixels(const Image& image) {
  VipsImage* in = image.raster()->vi;
  Size want = raster_size_for(image.size(), image.pending_orientation());
  VipsRef sized = QTRY(resample(in, want, Filter::Triangle));
  if (image.pending_orientation() < 2 || image.pending_orientation() > 8) return sized;
  // Turning needs random access; the raster is at its final size by now.
  VipsRef mem = QTRY(copy_to_memory(sized.vi));
  return apply_turn(mem.vi, image.pending_orientation());
}

// Runs the whole pipeline once, row strip after row strip, and keeps only the pixels inside
// `area`: every pixel is decoded (damage anywhere is still an error) but only the area is held,
// written straight into its buffer.
Result<RgbPixels> rgb8_area(VipsImage* in, const PixelArea& area) {
  RgbPixels out{area.width, area.height, {}};
  out.data.resize(size_t(area.width) * area.height * 3);
  struct Sink {
    const PixelArea* area;
    uint8_t* dst;
    size_t row_bytes;
  } sink{&area, out.data.data(), size_t(area.width) * 3};
  auto write = [](VipsRegion* region, VipsRect* strip, void* a) -> int {
    auto* k = static_cast<Sink*>(a);
    const auto top = std::max<int64_t>(strip->top, k->area->y);
    const auto bottom = std::min<int64_t>(int64_t(strip->top) + strip->height,
                                          int64_t(k->area->y) + k->area->height);
    for (int64_t y = top; y < bottom; ++y) {
      const auto* row = VIPS_REGION_ADDR(region, int(k->area->x), int(y));
      std::memcpy(k->dst + size_t(y - k->area->y) * k->row_bytes, row, k->row_bytes);
    }
    return 0;
  };
  if (in->Bands != 3 || in->BandFmt != VIPS_FORMAT_UCHAR) return fail("not 8-bit RGB");
  if (vips_sink_disc(in, write, &sink)) return vips_failure();
  return out;
}

Image from_ref(VipsRef ref, Size size, bool in_memory) {
  auto raster = std::make_shared<Raster>();
  raster->vi = ref.release();
  raster->in_memory = in_memory;
  return Image(std::move(raster), size, 1);
}

}  // namespace

Result<Image> decode_image_file(const std::filesystem::path& path, uint32_t wanted_long_edge) {
  VipsUse use;
  ensure_vips_started();
  const std::string p = path.string();
  const char* loader = vips_foreign_find_load(p.c_str());
  if (!loader) return vips_failure();
  VipsRef header(vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!header.vi) return vips_failure();
  auto open = [&](int shrink, double scale) -> Result<VipsRef> {
    VipsRef out(
        shrink > 0
            ? vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                       VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr)
            : vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                       VIPS_FAIL_ON_TRUNCATED, "scale", scale, nullptr));
    if (!out.vi) return vips_failure();
    return out;
  };
  return finish_decode(std::move(header), nullptr, open, loader, wanted_long_edge);
}

Result<Image> decode_image_buffer(std::string bytes, uint32_t wanted_long_edge) {
  VipsUse use;
  ensure_vips_started();
  auto held = std::make_shared<const std::string>(std::move(bytes));
  const char* loader = vips_foreign_find_load_buffer(held->data(), held->size());
  if (!loader) return vips_failure();
  VipsRef header(vips_image_new_from_buffer(held->data(), held->size(), "", "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                            VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!header.vi) return vips_failure();
  auto open = [&](int shrink, double scale) -> Result<VipsRef> {
    VipsRef out(shrink > 0 ? vips_image_new_from_buffer(
                                 held->data(), held->size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr)
                           : vips_image_new_from_buffer(
                                 held->data(), held->size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_TRUNCATED, "scale", scale, nullptr));
    if (!out.vi) return vips_failure();
    return out;
  };
  return finish_decode(std::move(header), held, open, loader, wanted_long_edge);
}

Result<Image> decode_image_file_as(const std::filesystem::path& path, std::string_view format,
                                   uint64_t max_pixels, uint64_t max_bytes) {
  ensure_vips_started();
  const std::string p = path.string();
  const char* loader = nullptr;
  if (format == "jpeg" || format == "jpg")
    loader = "jpegload";
  else if (format == "png")
    loader = "pngload";
  else if (format == "webp")
    loader = "webpload";
  else if (format == "tiff" || format == "tif")
    loader = "tiffload";
  else
    return fail(fmt::format("unsupported image format: {}", format));
  VipsRef header;
  if (vips_call(loader, p.c_str(), &header.vi, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                VIPS_FAIL_ON_TRUNCATED, nullptr))
    return vips_failure();
  uint64_t pixels = uint64_t(header.vi->Xsize) * uint64_t(header.vi->Ysize);
  const uint64_t bytes = pixels * uint64_t(header.vi->Bands) *
                         uint64_t(vips_format_sizeof(header.vi->BandFmt));
  if ((max_pixels > 0 && pixels > max_pixels) || (max_bytes > 0 && bytes > max_bytes))
    return fail(fmt::format("image too large: {}x{}", header.vi->Xsize, header.vi->Ysize));
  auto no_reopen = [](int, double) -> Result<VipsRef> { return fail("no reopen"); };
  return finish_decode(std::move(header), nullptr, no_reopen, loader, 0);
}

Image as_stored(const Image& image) {
  if (image.empty()) return image;
  return Image(image.raster(), raster_size_for(image.size(), image.pending_orientation()), 1);
}

Result<RgbPixels> to_rgb8_as_stored(const Image& image) {
  return to_rgb8(as_stored(image));
}

Image apply_orientation(const Image& image, uint32_t orientation) {
  VipsUse use;
  if (image.empty() || orientation < 2 || orientation > 8) return image;
  // Compose with what is already pending by producing pixels for the pending turn first
  // would cost a pass; pending turns are rare, so only a plain image takes the shortcut.
  Size s = image.size();
  Size turned = orientation >= 5 ? Size{s.height, s.width} : s;
  if (image.pending_orientation() == 1) return Image(image.raster(), turned, orientation);
  auto mem = materialized(image);
  if (!mem) return image;
  return Image(mem->raster(), turned, orientation);
}

Result<Image> resize_exact(const Image& image, Size size, Filter filter) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  if (size.width == 0 || size.height == 0) return fail("zero output size");
  Size raster_target = raster_size_for(size, image.pending_orientation());
  VipsRef sized = QTRY(resample(image.raster()->vi, raster_target, filter));
  VipsRef mem = QTRY(copy_to_memory(sized.vi));
  if (image.pending_orientation() >= 2 && image.pending_orientation() <= 8) {
    VipsRef turned = QTRY(apply_turn(mem.vi, image.pending_orientation()));
    mem = QTRY(copy_to_memory(turned.vi));
  }
  return from_ref(std::move(mem), size, true);
}

Result<Image> materialized(const Image& image) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  if (image.raster()->in_memory && image.pending_orientation() == 1) return image;
  VipsRef px = QTRY(logical_pixels(image));
  VipsRef mem = QTRY(copy_to_memory(px.vi));
  return from_ref(std::move(mem), image.size(), true);
}

Result<std::string> encode_jpeg(const Image& image, uint8_t quality) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  VipsRef px = QTRY(logical_pixels(image));
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(px.vi, &buf, &len, "Q", static_cast<int>(quality), "strip", TRUE,
                           "interlace", FALSE, nullptr))
    return vips_failure();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

Result<RgbPixels> to_rgb8(const Image& image) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  VipsRef px = QTRY(logical_pixels(image));
  const auto w = static_cast<uint32_t>(px.vi->Xsize), h = static_cast<uint32_t>(px.vi->Ysize);
  return rgb8_area(px.vi, {0, 0, w, h});
}

Result<RgbPixels> to_rgb8_area_as_stored(const Image& image, PixelArea area) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  const Image stored = as_stored(image);
  VipsRef px = QTRY(logical_pixels(stored));
  const auto w = static_cast<uint32_t>(px.vi->Xsize), h = static_cast<uint32_t>(px.vi->Ysize);
  if (area.x > w || area.y > h || area.width > w - area.x || area.height > h - area.y)
    return fail(fmt::format("area {}x{} at {},{} lies outside the {}x{} image", area.width,
                            area.height, area.x, area.y, w, h));
  return rgb8_area(px.vi, area);
}

Result<Image> image_from_rgb8(RgbPixels pixels) {
  VipsUse use;
  ensure_vips_started();
  if (pixels.width == 0 || pixels.height == 0 ||
      pixels.data.size() != size_t(pixels.width) * pixels.height * 3)
    return fail("pixel buffer does not match its size");
  auto held = std::make_shared<const std::vector<uint8_t>>(std::move(pixels.data));
  VipsRef ref(vips_image_new_from_memory(held->data(), held->size(), pixels.width, pixels.height, 3,
                                         VIPS_FORMAT_UCHAR));
  if (!ref.vi) return vips_failure();
  auto raster = std::make_shared<Raster>();
  raster->vi = ref.release();
  raster->pixel_bytes = held;
  raster->in_memory = true;
  return Image(std::move(raster), {pixels.width, pixels.height}, 1);
}

}  // namespace quillmar::image
