#include "image/jpeg_carry.h"

#include <vips/vips.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "exif/carried_exif.h"
#include "exif/orientation.h"
#include "image/metadata_packets.h"
#include "image/vips_runtime.h"

namespace quillmar::image {

namespace {

constexpr size_t kIccChunk = 65519;  // 65535 - 2 (length) - 14 ("ICC_PROFILE\0", seq, count)

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// One segment: the marker, the length (which counts itself) and the payload.
std::string segment(uint8_t marker, std::string_view payload) {
  std::string out{'\xFF', static_cast<char>(marker)};
  put16(out, static_cast<uint32_t>(2 + payload.size()));
  out.append(payload);
  return out;
}

constexpr std::string_view kExifHeader("Exif\0\0", 6);

// The payload of the first APP1 segment that holds an EXIF block libexif can read, so that a
// junk EXIF segment before it does not hide a sound one.
std::string exif_block_of(const std::vector<JpegSegment>& segments) {
  for (const JpegSegment& s : segments)
    if (s.marker == 0xE1 && s.payload().starts_with(kExifHeader) &&
        exif::exif_block_reads(s.payload()))
      return std::string(s.payload());
  return {};
}

// Where the encoder's own output goes on after its start marker and any APP0 it wrote.
size_t after_encoder_head(const std::string& jpeg) {
  size_t at = 2;
  while (jpeg.size() >= at + 4 && static_cast<uint8_t>(jpeg[at]) == 0xFF &&
         static_cast<uint8_t>(jpeg[at + 1]) == 0xE0)
    at += 2 + ((static_cast<uint8_t>(jpeg[at + 2]) << 8) | static_cast<uint8_t>(jpeg[at + 3]));
  return std::min(at, jpeg.size());
}

// The EXIF segment of the output: the carried block fitted to the picture, else Orientation.
std::string exif_segment_for(const CarriedLook& look, uint32_t width, uint32_t height) {
  if (!look.exif_block.empty()) {
    const std::string block =
        exif::exif_block_for_copy(look.exif_block, width, height, look.orientation);
    if (!block.empty()) return segment(0xE1, block);
  }
  if (look.orientation > 1 && look.orientation <= 8)
    return orientation_exif_segment(look.orientation);
  return {};
}

std::string icc_segments(const std::string& icc) {
  std::string out;
  if (icc.empty()) return out;
  size_t count = (icc.size() + kIccChunk - 1) / kIccChunk;
  if (count > 255) return out;  // cannot be carried in APP2 chunks
  for (size_t i = 0; i < count; ++i) {
    std::string_view part = std::string_view(icc).substr(i * kIccChunk, kIccChunk);
    out += "\xFF\xE2";
    put16(out, static_cast<uint32_t>(2 + 14 + part.size()));
    out.append("ICC_PROFILE", 12);  // with its NUL
    out += static_cast<char>(i + 1);
    out += static_cast<char>(count);
    out.append(part);
  }
  return out;
}

}  // namespace

std::string orientation_exif_segment(uint32_t orientation) {
  // "Exif\0\0", a big-endian TIFF header, IFD0 with one SHORT entry, no next IFD.
  std::string tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
  put16(tiff, 1);       // one entry
  put16(tiff, 0x0112);  // Orientation
  put16(tiff, 3);       // SHORT
  tiff.append("\x00\x00\x00\x01", 4);
  put16(tiff, orientation);
  tiff.append("\x00\x00", 2);
  tiff.append("\x00\x00\x00\x00", 4);
  return segment(0xE1, std::string(kExifHeader) + tiff);
}

std::string jfif_segment() {
  // Identifier, version 1.01, units 0 (aspect ratio only), density 1:1, no thumbnail.
  return segment(0xE0, std::string_view("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
}

CarriedLook read_carried_look(const std::filesystem::path& source, CarriedMetadata what) {
  CarriedLook look;
  look.orientation = exif::read_file_orientation(source);
  if (look.orientation < 1 || look.orientation > 8) look.orientation = 1;
  if (what == CarriedMetadata::WithExifIptcAndXmp) {
    const std::vector<JpegSegment> segments = read_jpeg_app_segments(source);
    look.exif_block = exif_block_of(segments);
    MetadataPackets packets = iptc_and_xmp_segments(segments);
    look.xmp_segments = std::move(packets.xmp_segments);
    look.iptc_segments = std::move(packets.iptc_segments);
  }
  ensure_vips_started();
  const VipsImageRef header = VipsImageRef::take(
      vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) {
    vips_error_clear();
    return look;
  }
  const void* data = nullptr;
  size_t len = 0;
  if (vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) &&
      vips_image_get_blob(header.get(), VIPS_META_ICC_NAME, &data, &len) == 0 && data && len > 0)
    look.icc_profile.assign(static_cast<const char*>(data), len);
  return look;
}

Result<std::string> encode_jpeg_carrying(const Pixels8& pixels, uint8_t quality,
                                         const CarriedLook& look) {
  ensure_vips_started();
  if (pixels.width == 0 || pixels.height == 0) return fail("image has no pixels to encode");
  if (pixels.data.size() != size_t(pixels.width) * pixels.height * pixels.channels)
    return fail("pixel buffer does not match its size");
  VipsImageRef rgb = VipsImageRef::take(
      vips_image_new_from_memory(pixels.data.data(), pixels.data.size(), pixels.width,
                                 pixels.height, pixels.channels, VIPS_FORMAT_UCHAR));
  if (!rgb) return fail(take_vips_error());
  if (pixels.channels == 4) {
    rgb = VipsImageRef::build(
        [&](VipsImage** out) { return vips_extract_band(rgb.get(), out, 0, "n", 3, nullptr); });
    if (!rgb) return fail(take_vips_error());
  }
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(rgb.get(), &buf, &len, "Q", static_cast<int>(quality), "strip", TRUE,
                           "interlace", FALSE, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF,
                           nullptr))
    return fail(take_vips_error());
  std::string jpeg(static_cast<const char*>(buf), len);
  g_free(buf);

  // The JFIF header first, then the metadata, where readers look for it.
  std::string head = "\xFF\xD8" + jfif_segment();
  head += exif_segment_for(look, pixels.width, pixels.height);
  head += look.xmp_segments;
  head += icc_segments(look.icc_profile);
  head += look.iptc_segments;
  jpeg.replace(0, after_encoder_head(jpeg), head);
  return jpeg;
}

}  // namespace quillmar::image
