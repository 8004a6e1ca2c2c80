/*
 * Writes small photos through libvips, tags them by running ExifTool, and reads pixels, tags and
 * JPEG segments back for checking. Pictures are built in memory and saved in the asked format, and
 * tags are added to the finished file afterwards. The functions that touch pixels start libvips
 * themselves, so tests can call them in any order. Write and decode failures throw, while the tag
 * readers return something empty.
 */
#include "support/photo_fixtures.h"

#include <vips/vips.h>

#include <algorithm>
#include <stdexcept>

#include "exif/exiftool_pool.h"
#include "image/vips_runtime.h"
#include "platform/process.h"

namespace quillmar::testing {

namespace {

// Owns one reference to a libvips image and drops it on every way out, exceptions included.
struct Ref {
  VipsImage* vi = nullptr;
  ~Ref() {
    if (vi) g_object_unref(vi);
  }
};

// libvips returns nonzero on failure and keeps the reason in its error buffer, which goes into the
// exception's text.
void check(int rc, const char* what) {
  if (rc) throw std::runtime_error(std::string(what) + ": " + image::take_vips_error());
}

}  // namespace

void write_test_photo(const std::filesystem::path& path, uint32_t w, uint32_t h, PhotoFormat format,
                      int quality) {
  image::ensure_vips_started();
  std::filesystem::create_directories(path.parent_path());
  const bool alpha = format == PhotoFormat::PngWithAlpha;
  const int bands = alpha ? 4 : 3;
  std::vector<uint8_t> px(size_t(w) * h * bands);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * bands];
      // With an odd size the right and bottom halves get the extra line: at width 5, columns 0 and
      // 1 are left and 2 to 4 right.
      bool right = x >= w / 2, bottom = y >= h / 2;
      uint8_t r = 0, g = 0, b = 0;
      if (!right && !bottom)
        r = 255;
      else if (right && !bottom)
        g = 255;
      else if (!right && bottom)
        b = 255;
      else
        r = g = b = 255;
      p[0] = r, p[1] = g, p[2] = b;
      // Even columns are opaque and odd ones fully transparent, so both extremes of alpha occur in
      // each quadrant wide enough.
      if (alpha) p[3] = x % 2 ? 0 : 255;
    }
  Ref img;
  // The copying variant leaves the image independent of `px`.
  img.vi = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
  if (!img.vi) throw std::runtime_error("image from memory: " + image::take_vips_error());
  const std::string p = path.string();
  switch (format) {
    case PhotoFormat::Jpeg:
      check(vips_jpegsave(img.vi, p.c_str(), "Q", quality, nullptr), "jpegsave");
      break;
    case PhotoFormat::Png:
    case PhotoFormat::PngWithAlpha:
      check(vips_pngsave(img.vi, p.c_str(), nullptr), "pngsave");
      break;
    case PhotoFormat::Webp:
      check(vips_webpsave(img.vi, p.c_str(), "Q", quality, nullptr), "webpsave");
      break;
    case PhotoFormat::Tiff:
      check(vips_tiffsave(img.vi, p.c_str(), nullptr), "tiffsave");
      break;
  }
}

void write_png(const std::filesystem::path& path, const image::RgbPixels& pixels) {
  image::ensure_vips_started();
  Ref img;
  img.vi =
      vips_image_new_from_memory_copy(pixels.data.data(), pixels.data.size(), int(pixels.width),
                                      int(pixels.height), 3, VIPS_FORMAT_UCHAR);
  if (!img.vi) throw std::runtime_error("image from memory: " + image::take_vips_error());
  check(vips_pngsave(img.vi, path.c_str(), nullptr), "pngsave");
}

void exiftool_write(const std::filesystem::path& path, const std::vector<std::string>& args) {
  // Without -overwrite_original, ExifTool would leave an "_original" backup beside the photo.
  std::vector<std::string> all = {"-overwrite_original", "-q"};
  all.insert(all.end(), args.begin(), args.end());
  // Ends the options, so a path that starts with a dash is still taken as a file.
  all.push_back("--");
  all.push_back(path.string());
  auto out = platform::run_process("exiftool", all);
  if (!out || !out->success())
    throw std::runtime_error("exiftool failed on " + path.string() + ": " +
                             (out ? out->stderr_text : out.error().chain()));
}

void write_camera_raw(const std::filesystem::path& path) {
  // ExifTool writes a TIFF only under a TIFF name.
  auto tiff = std::filesystem::path(path).concat(".tif");
  // The temporary name keeps the raw one: "a.cr2" is first written as "a.cr2.tif" and renamed once
  // tagged.
  write_test_photo(tiff, 32, 24, PhotoFormat::Tiff);
  // The exposure 0.004 is 1/250 s, and the comment is a single space, so it is present but blank.
  exiftool_write(tiff, {std::string("-EXIF:DateTimeOriginal=") + kCameraCaptureTime,
                        "-EXIF:ExposureTime=0.004", "-EXIF:FNumber=2.8", "-EXIF:LensModel=EF 50mm",
                        "-IFD0:Rating=1", "-EXIF:UserComment= ", "-XMP-dc:Title=camera"});
  std::filesystem::rename(tiff, path);
}

void exiftool_write_each(
    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>& jobs) {
  std::vector<std::string> all;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // Goes between jobs only; the end of the command line runs the last one.
    if (i) all.push_back("-execute");
    // Options do not carry over an -execute, so each job repeats them.
    all.push_back("-overwrite_original");
    all.push_back("-q");
    all.insert(all.end(), jobs[i].second.begin(), jobs[i].second.end());
    all.push_back(jobs[i].first.string());
  }
  auto out = platform::run_process("exiftool", all);
  if (!out || !out->success())
    throw std::runtime_error("exiftool failed: " + (out ? out->stderr_text : out.error().chain()));
}

DecodedInfo decoded_info(const std::filesystem::path& path) {
  image::ensure_vips_started();
  Ref img;
  img.vi = vips_image_new_from_file(path.string().c_str(), nullptr);
  if (!img.vi) throw std::runtime_error("open " + path.string() + ": " + image::take_vips_error());
  return {static_cast<uint32_t>(img.vi->Xsize), static_cast<uint32_t>(img.vi->Ysize),
          img.vi->Bands};
}

char quadrant_colour_at(const std::filesystem::path& path, double fx, double fy) {
  image::ensure_vips_started();
  Ref img;
  img.vi = vips_image_new_from_file(path.string().c_str(), nullptr);
  if (!img.vi) throw std::runtime_error("open " + path.string());
  double* v = nullptr;
  int n = 0;
  // Scaling by size - 1 keeps 1.0 on the last pixel. At width 32, fx 0.25 gives 7.75, cut to
  // column 7.
  int x = static_cast<int>(fx * (img.vi->Xsize - 1)),
      y = static_cast<int>(fy * (img.vi->Ysize - 1));
  check(vips_getpoint(img.vi, &v, &n, x, y, nullptr), "getpoint");
  // Grey images have one band, which then serves for all three colours; an alpha band is ignored.
  double r = v[0], g = n > 1 ? v[1] : v[0], b = n > 2 ? v[2] : v[0];
  // vips_getpoint allocates the array, and the caller frees it once the values are copied out.
  g_free(v);
  // The wide limits absorb lossy compression: (250, 8, 5) is still 'R', while any channel from 96
  // to 160 gives '?'.
  auto hi = [](double c) { return c > 160; };
  auto lo = [](double c) { return c < 96; };
  if (hi(r) && lo(g) && lo(b)) return 'R';
  if (lo(r) && hi(g) && lo(b)) return 'G';
  if (lo(r) && lo(g) && hi(b)) return 'B';
  if (hi(r) && hi(g) && hi(b)) return 'W';
  return '?';
}

std::string exiftool_read(const std::filesystem::path& path, const std::string& tag) {
  auto out = platform::run_process("exiftool", {"-n", "-s3", "-" + tag, "--", path.string()});
  // Only a run that could not be carried out is caught here; the exit status is not looked at.
  if (!out) return {};
  std::string text = out->stdout_text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Json exiftool_groups(const std::filesystem::path& path) {
  auto out = platform::run_process("exiftool", {"-j", "-G1", "--", path.string()});
  if (!out || !out->success()) return Json::object();
  // Parses without exceptions: broken output gives a value that is not an array, and so an empty
  // object.
  Json all = Json::parse(out->stdout_text, nullptr, false);
  // ExifTool prints an array with one object per file, and one file was asked for.
  return all.is_array() && !all.empty() ? all[0] : Json::object();
}

namespace {
// The sameness runs (tests/exiftool_one_off.cmake) give every ExifTool test one process per
// call, as before the kept processes; the same expectations hold both ways.
const bool kOneOffExiftool = [] {
  // Runs during static initialisation. The variable counts as soon as it exists, even with an
  // empty value.
  if (std::getenv("QUILLMAR_TEST_ONE_OFF_EXIFTOOL")) exif::use_kept_exiftool_processes(false);
  return true;
}();
}  // namespace

std::vector<std::string> jpeg_head_markers(const std::string& jpeg, size_t at_most) {
  std::vector<std::string> out;
  // char may be signed, in which case 0xFF would compare as -1 without the cast.
  auto byte = [&](size_t at) { return static_cast<uint8_t>(jpeg[at]); };
  if (jpeg.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8) return {"cut"};
  out.push_back("SOI");
  for (size_t at = 2; out.size() < at_most;) {
    // A segment needs four bytes up front: 0xFF, the marker and a two-byte length.
    if (at + 4 > jpeg.size() || byte(at) != 0xFF) {
      out.push_back("cut");
      return out;
    }
    const uint8_t marker = byte(at + 1);
    // Big-endian, and it counts its own two bytes but not the marker's: 0x00 0x10 is 16, so 14
    // bytes of payload.
    const size_t length = (size_t(byte(at + 2)) << 8) | byte(at + 3);
    // A length below 2 cannot even cover the length field, and one past the end means the file was
    // cut inside the segment.
    if (length < 2 || at + 2 + length > jpeg.size()) {
      out.push_back("cut");
      return out;
    }
    if (marker >= 0xE0 && marker <= 0xEF) {
      const std::string payload = jpeg.substr(at + 4, length - 2);
      // "Exif\0\0" becomes "APP1 Exif"; a payload without a NUL is taken whole.
      out.push_back("APP" + std::to_string(marker - 0xE0) + " " +
                    payload.substr(0, payload.find('\0')));
    } else if (marker == 0xDB) {
      out.push_back("DQT");
    } else if (marker == 0xC4) {
      // 0xC4 lies within the SOF range tested next, so it has to be picked out first.
      out.push_back("DHT");
    } else if (marker >= 0xC0 && marker <= 0xCF) {
      out.push_back("SOF" + std::to_string(marker - 0xC0));
    } else if (marker == 0xDA) {
      out.push_back("SOS");
      // Compressed picture data follows the scan header, and it has no segment lengths to walk by.
      return out;
    } else {
      // The number is decimal, so a comment segment, 0xFE, reads "marker 254".
      out.push_back("marker " + std::to_string(marker));
    }
    // Skips the two marker bytes and the segment: from 2 with length 16 to 20.
    at += 2 + length;
  }
  // Matters for at_most 0, where "SOI" is already in the list; the loop itself stops at the limit.
  out.resize(std::min(out.size(), at_most));
  return out;
}

bool have_exiftool() {
  (void)kOneOffExiftool;
  return platform::find_on_path("exiftool").has_value();
}

}  // namespace quillmar::testing
