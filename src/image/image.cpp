/*
 * Decodes, turns, resizes and encodes images through libvips, whose pipelines compute pixels when
 * something reads them. A decode brings the raster to three 8-bit sRGB bands, and an Image adds to
 * that shared raster a logical size and a pending orientation, so the raster may be smaller than
 * the logical size or not yet turned. logical_pixels settles both differences for encoding and
 * reading out, while resize_exact goes from the raster straight to the requested size. Memory that
 * a pipeline reads from is held in the same Raster as the pipeline.
 */
#include "image/image.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>

#include "image/vips_runtime.h"

namespace quillmar::image {

struct Image::Raster {
  std::shared_ptr<const std::string> source_bytes;          // what a buffer decode reads from
  std::shared_ptr<const std::vector<uint8_t>> pixel_bytes;  // what an RGB wrap reads from
  // Set when the pixels are already computed; materialized then has nothing to do unless a turn is
  // pending.
  bool in_memory = false;
  VipsImageRef vi;  // last, so that it goes before the bytes it may read from
};

namespace {

using Raster = Image::Raster;
using VipsRef = VipsImageRef;

tl::unexpected<Error> vips_failure() {
  return fail(take_vips_error());
}

// The output of one operation call `op(VipsImage** out)`, built under the code lock.
template <class Op>
Result<VipsRef> built(Op&& op) {
  VipsRef out = VipsRef::build(std::forward<Op>(op));
  if (!out) return vips_failure();
  return out;
}

// What a loader or a copy answered.
Result<VipsRef> taken(VipsImage* vi) {
  if (!vi) return vips_failure();
  return VipsRef::take(vi);
}

// Alpha dropped, 8-bit sRGB, three bands.
Result<VipsRef> to_srgb8(VipsRef in) {
  if (vips_image_hasalpha(in.get()) && in->Bands > 1)
    in = QTRY(built([&](VipsImage** out) {
      return vips_extract_band(in.get(), out, 0, "n", in->Bands - 1, nullptr);
    }));
  if (vips_image_guess_interpretation(in.get()) != VIPS_INTERPRETATION_sRGB ||
      in->BandFmt != VIPS_FORMAT_UCHAR)
    in = QTRY(built([&](VipsImage** out) {
      return vips_colourspace(in.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    }));
  if (in->BandFmt != VIPS_FORMAT_UCHAR)
    in = QTRY(built([&](VipsImage** out) { return vips_cast_uchar(in.get(), out, nullptr); }));
  if (in->Bands == 1) {
    in = QTRY(built([&](VipsImage** out) {
      VipsImage* bands[3] = {in.get(), in.get(), in.get()};
      return vips_bandjoin(bands, out, 3, nullptr);
    }));
  } else if (in->Bands > 3) {
    in = QTRY(built(
        [&](VipsImage** out) { return vips_extract_band(in.get(), out, 0, "n", 3, nullptr); }));
  }
  return in;
}

// The largest JPEG shrink (1, 2, 4 or 8) that keeps the long edge at or above `wanted`.
int jpeg_shrink_for(uint32_t w, uint32_t h, uint32_t wanted) {
  if (wanted == 0) return 1;
  uint32_t long_edge = std::max(w, h);
  int shrink = 1;
  // The division rounds up, and a larger shrink that still passes replaces a smaller one. For
  // 6000x4000 and `wanted` 1500, 2 leaves 3000 and 4 leaves 1500, but 8 leaves 750, so the answer
  // is 4.
  for (int s : {2, 4, 8})
    if ((long_edge + s - 1) / s >= wanted) shrink = s;
  return shrink;
}

// libvips names the loader it finds by class, such as VipsForeignLoadJpegFile, so the kind is
// looked for inside the name, in its exact case.
bool loader_is(const char* loader, const char* kind) {
  return loader && std::strstr(loader, kind) != nullptr;
}

// Opens the image a second time at a reduced size where the loader can do that while decoding,
// JPEG by fixed shrink steps and WebP by a scale; otherwise it goes on with `header`. `bytes` is
// null when the source is a file.
Result<Image> finish_decode(VipsRef header, std::shared_ptr<const std::string> bytes,
                            const std::function<Result<VipsRef>(int shrink, double scale)>& open,
                            const char* loader, uint32_t wanted) {
  // Taken from the first open and kept as the logical size, so callers see the full dimensions
  // even when the raster is a reduced one.
  Size full{static_cast<uint32_t>(header->Xsize), static_cast<uint32_t>(header->Ysize)};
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
  if (!pixels) pixels = std::move(header);
  auto raster = std::make_shared<Raster>();
  raster->vi = QTRY(to_srgb8(std::move(pixels)));
  raster->source_bytes = std::move(bytes);
  return Image(std::move(raster), full, 1);
}

// Raster dimensions that correspond to logical size `s` under the image's orientation.
Size raster_size_for(Size s, uint32_t orientation) {
  return orientation >= 5 && orientation <= 8 ? Size{s.height, s.width} : s;
}

Result<VipsRef> flipped(VipsImage* in, VipsDirection direction) {
  return built([&](VipsImage** out) { return vips_flip(in, out, direction, nullptr); });
}

Result<VipsRef> rotated(VipsImage* in, VipsAngle angle) {
  return built([&](VipsImage** out) { return vips_rot(in, out, angle, nullptr); });
}

// Makes stored pixels upright for EXIF orientation `o`; values outside 2 to 8 share the input
// unchanged. Callers pass a raster that is in memory, because a turn does not read rows in file
// order.
Result<VipsRef> apply_turn(VipsImage* in, uint32_t o) {
  switch (o) {
    case 2:
      return flipped(in, VIPS_DIRECTION_HORIZONTAL);
    case 3:
      return rotated(in, VIPS_ANGLE_D180);
    case 4:
      return flipped(in, VIPS_DIRECTION_VERTICAL);
    case 5: {  // mirror across the main diagonal: turn clockwise, then mirror left-right
      VipsRef a = QTRY(rotated(in, VIPS_ANGLE_D90));
      return flipped(a.get(), VIPS_DIRECTION_HORIZONTAL);
    }
    case 6:
      return rotated(in, VIPS_ANGLE_D90);
    case 7: {  // mirror across the other diagonal: turn counter-clockwise, then mirror
      VipsRef a = QTRY(rotated(in, VIPS_ANGLE_D270));
      return flipped(a.get(), VIPS_DIRECTION_HORIZONTAL);
    }
    case 8:
      return rotated(in, VIPS_ANGLE_D270);
    default:
      return VipsRef::share(in);
  }
}

// Computes the pipeline's pixels, outside the code lock.
Result<VipsRef> copy_to_memory(VipsImage* in) {
  return taken(vips_image_copy_memory(in));
}

// The raster resampled to `target` raster dimensions.
Result<VipsRef> resample(VipsImage* in, Size target, Filter filter) {
  if (static_cast<uint32_t>(in->Xsize) == target.width &&
      static_cast<uint32_t>(in->Ysize) == target.height)
    return VipsRef::share(in);
  // Each axis has its own scale, because a target with rounded sides need not keep the exact
  // aspect.
  double hs = static_cast<double>(target.width) / in->Xsize;
  double vs = static_cast<double>(target.height) / in->Ysize;
  VipsKernel kernel = filter == Filter::Triangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
  VipsRef out = QTRY(built([&](VipsImage** o) {
    return vips_resize(in, o, hs, "vscale", vs, "kernel", kernel, nullptr);
  }));
  // Rounding inside the resizer can leave a side one pixel off the exact target.
  if (static_cast<uint32_t>(out->Xsize) != target.width ||
      static_cast<uint32_t>(out->Ysize) != target.height)
    out = QTRY(built([&](VipsImage** o) {
      // With both offsets 0, a surplus column or row is cut off at the right or bottom, and a
      // missing one is filled by repeating the edge.
      return vips_embed(out.get(), o, 0, 0, target.width, target.height, "extend", VIPS_EXTEND_COPY,
                        nullptr);
    }));
  return out;
}

// Pixels of the image at its logical size with orientation applied, as a pipeline.
Result<VipsRef> logical_pixels(const Image& image) {
  VipsImage* in = image.raster()->vi.get();
  Size want = raster_size_for(image.size(), image.pending_orientation());
  // A raster that already has the wanted size passes through untouched; one opened at a reduced
  // size is scaled up to the logical size here.
  VipsRef sized = QTRY(resample(in, want, Filter::Triangle));
  if (image.pending_orientation() < 2 || image.pending_orientation() > 8) return sized;
  // Turning needs random access; the raster is at its final size by now.
  VipsRef mem = QTRY(copy_to_memory(sized.get()));
  return apply_turn(mem.get(), image.pending_orientation());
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
    // For an area at y 100 that is 50 high, a strip of rows 96 to 111 yields rows 100 to 111,
    // stored as rows 0 to 11. A strip wholly outside leaves `top` at or past `bottom` and copies
    // nothing.
    const auto top = std::max<int64_t>(strip->top, k->area->y);
    const auto bottom = std::min<int64_t>(int64_t(strip->top) + strip->height,
                                          int64_t(k->area->y) + k->area->height);
    for (int64_t y = top; y < bottom; ++y) {
      // Strips span the full image width, so one copy takes a whole row of the area. The area must
      // lie inside the image, which both callers ensure.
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
  raster->vi = std::move(ref);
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
  // Sequential access lets the file be read from top to bottom without holding all its pixels,
  // which is why a turn needs a memory copy first. Failing on truncation makes a file that was cut
  // short an error instead of a partly blank picture.
  VipsRef header = QTRY(taken(vips_image_new_from_file(
      p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)));
  auto open = [&](int shrink, double scale) -> Result<VipsRef> {
    return taken(
        shrink > 0
            ? vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                       VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr)
            : vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                       VIPS_FAIL_ON_TRUNCATED, "scale", scale, nullptr));
  };
  return finish_decode(std::move(header), nullptr, open, loader, wanted_long_edge);
}

Result<Image> decode_image_buffer(std::string bytes, uint32_t wanted_long_edge) {
  VipsUse use;
  ensure_vips_started();
  // libvips reads from this memory without copying it, and pixels may be read long after this call
  // returns, so the bytes move to shared storage that the Raster keeps.
  auto held = std::make_shared<const std::string>(std::move(bytes));
  const char* loader = vips_foreign_find_load_buffer(held->data(), held->size());
  if (!loader) return vips_failure();
  VipsRef header = QTRY(taken(vips_image_new_from_buffer(held->data(), held->size(), "", "access",
                                                         VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                         VIPS_FAIL_ON_TRUNCATED, nullptr)));
  auto open = [&](int shrink, double scale) -> Result<VipsRef> {
    return taken(shrink > 0 ? vips_image_new_from_buffer(
                                  held->data(), held->size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                  "fail_on", VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr)
                            : vips_image_new_from_buffer(
                                  held->data(), held->size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                  "fail_on", VIPS_FAIL_ON_TRUNCATED, "scale", scale, nullptr));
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
  VipsImage* opened = nullptr;
  // Calls the loader by name, so the requested format decides and not the file's content; a file
  // of another format fails to open.
  if (vips_call(loader, p.c_str(), &opened, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                VIPS_FAIL_ON_TRUNCATED, nullptr))
    opened = nullptr;
  VipsRef header = QTRY(taken(opened));
  uint64_t pixels = uint64_t(header->Xsize) * uint64_t(header->Ysize);
  const uint64_t bytes =
      pixels * uint64_t(header->Bands) * uint64_t(vips_format_sizeof(header->BandFmt));
  // Only the header has been needed so far, so an oversized image is refused before its pixels are
  // decoded. A limit of 0 means none. An 8-bit RGB image of 20000x10000 counts as 200000000 pixels
  // and 600000000 bytes.
  if ((max_pixels > 0 && pixels > max_pixels) || (max_bytes > 0 && bytes > max_bytes))
    return fail(fmt::format("image too large: {}x{}", header->Xsize, header->Ysize));
  // finish_decode makes no second open when `wanted` is 0, so this only fills the parameter.
  auto no_reopen = [](int, double) -> Result<VipsRef> { return fail("no reopen"); };
  return finish_decode(std::move(header), nullptr, no_reopen, loader, 0);
}

Image as_stored(const Image& image) {
  if (image.empty()) return image;
  // Shares the raster and drops the pending turn: a logical 1000x1500 under orientation 6 becomes
  // 1500x1000 again.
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
  // No pixels are touched: the turn is recorded together with the size it will lead to, and
  // logical_pixels or resize_exact carries it out later.
  if (image.pending_orientation() == 1) return Image(image.raster(), turned, orientation);
  auto mem = materialized(image);
  if (!mem) return image;
  // The earlier turn is already in the pixels of `mem`, so the new orientation is the only one
  // left pending.
  return Image(mem->raster(), turned, orientation);
}

Result<Image> resize_exact(const Image& image, Size size, Filter filter) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  if (size.width == 0 || size.height == 0) return fail("zero output size");
  Size raster_target = raster_size_for(size, image.pending_orientation());
  // Resampling comes before turning, so the turn handles only the target's pixels. It starts from
  // the raster's own dimensions, so a reduced raster is not scaled up to the logical size first.
  VipsRef sized = QTRY(resample(image.raster()->vi.get(), raster_target, filter));
  VipsRef mem = QTRY(copy_to_memory(sized.get()));
  if (image.pending_orientation() >= 2 && image.pending_orientation() <= 8) {
    VipsRef turned = QTRY(apply_turn(mem.get(), image.pending_orientation()));
    // apply_turn only sets the turn up; this copy computes it, so that the result can be marked as
    // in memory.
    mem = QTRY(copy_to_memory(turned.get()));
  }
  return from_ref(std::move(mem), size, true);
}

Result<Image> materialized(const Image& image) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  if (image.raster()->in_memory && image.pending_orientation() == 1) return image;
  VipsRef px = QTRY(logical_pixels(image));
  VipsRef mem = QTRY(copy_to_memory(px.get()));
  return from_ref(std::move(mem), image.size(), true);
}

Result<std::string> encode_jpeg(const Image& image, uint8_t quality) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  // The pixels are turned upright here and the save strips metadata, so no orientation tag is left
  // to turn them again.
  VipsRef px = QTRY(logical_pixels(image));
  void* buf = nullptr;
  size_t len = 0;
  // A save computes the pixels, so it runs outside the code lock; it is handed 8-bit sRGB with
  // three bands, which it takes as it is.
  if (vips_jpegsave_buffer(px.get(), &buf, &len, "Q", static_cast<int>(quality), "strip", TRUE,
                           "interlace", FALSE, nullptr))
    return vips_failure();
  // The encoder's buffer belongs to this function and is released with g_free, so its bytes are
  // copied out first.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

Result<RgbPixels> to_rgb8(const Image& image) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  VipsRef px = QTRY(logical_pixels(image));
  const auto w = static_cast<uint32_t>(px->Xsize), h = static_cast<uint32_t>(px->Ysize);
  return rgb8_area(px.get(), {0, 0, w, h});
}

Result<RgbPixels> to_rgb8_area_as_stored(const Image& image, PixelArea area) {
  VipsUse use;
  if (image.empty()) return fail("empty image");
  const Image stored = as_stored(image);
  VipsRef px = QTRY(logical_pixels(stored));
  const auto w = static_cast<uint32_t>(px->Xsize), h = static_cast<uint32_t>(px->Ysize);
  // Each offset is tested before it is subtracted, so the unsigned differences cannot wrap. In an
  // image 100 wide, x = 90 allows a width of up to 10.
  if (area.x > w || area.y > h || area.width > w - area.x || area.height > h - area.y)
    return fail(fmt::format("area {}x{} at {},{} lies outside the {}x{} image", area.width,
                            area.height, area.x, area.y, w, h));
  return rgb8_area(px.get(), area);
}

Result<Image> image_from_rgb8(RgbPixels pixels) {
  VipsUse use;
  ensure_vips_started();
  // The wrap below reads the buffer by these dimensions, so a shorter one would be read past its
  // end.
  if (pixels.width == 0 || pixels.height == 0 ||
      pixels.data.size() != size_t(pixels.width) * pixels.height * 3)
    return fail("pixel buffer does not match its size");
  auto held = std::make_shared<const std::vector<uint8_t>>(std::move(pixels.data));
  auto raster = std::make_shared<Raster>();
  raster->vi = QTRY(taken(vips_image_new_from_memory(held->data(), held->size(), pixels.width,
                                                     pixels.height, 3, VIPS_FORMAT_UCHAR)));
  // The wrap does not copy the pixels, so the buffer has to live as long as the raster.
  raster->pixel_bytes = held;
  raster->in_memory = true;
  return Image(std::move(raster), {pixels.width, pixels.height}, 1);
}

}  // namespace quillmar::image
