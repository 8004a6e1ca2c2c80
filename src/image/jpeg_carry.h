#pragma once
// Re-encoding a photo as JPEG so that it still looks as it did: the pixels stay on the stored
// grid (where crops are defined) and the source's EXIF Orientation goes along in a minimal EXIF
// block holding only that tag, with the source's ICC profile. A delivery that keeps metadata
// carries the source's whole EXIF block instead (made fit for the new picture), its IPTC record
// and its XMP packets. Zip export, file transfer and FTP delivery all write their JPEGs through
// here; each starts with a JFIF header.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "image/render_crop.h"

namespace quillmar::image {

// What a re-encode carries over from its source.
struct CarriedLook {
  uint32_t orientation = 1;     // 1..8; 1 writes no EXIF block unless `exif_block` is carried
  std::string icc_profile;      // empty: none
  std::string exif_block{};     // the source's EXIF APP1 payload ("Exif\0\0" on); empty: none
  std::string xmp_segments{};   // whole APP1 segments, main packet first; empty: none
  std::string iptc_segments{};  // whole APP13 segments; empty: none
};

enum class CarriedMetadata {
  LookOnly,            // the Orientation tag and the ICC profile
  WithExifIptcAndXmp,  // also the EXIF block, the IPTC record and the XMP packets of a JPEG
};

// The source's Orientation tag and embedded ICC profile, and with `WithExifIptcAndXmp` its EXIF
// block (the first that libexif reads), IPTC record and XMP packets; missing ones are left at
// the defaults.
CarriedLook read_carried_look(const std::filesystem::path& source,
                              CarriedMetadata what = CarriedMetadata::LookOnly);

// Baseline JPEG at `quality` with chroma subsampling off (4:4:4); an alpha channel is dropped.
// After the start marker: the JFIF header, the EXIF block (the carried one fitted to the new
// size and the orientation, else the minimal one), XMP, ICC, IPTC. An EXIF block that cannot be
// carried falls back to the minimal one. Fails for an image without rows or columns.
Result<std::string> encode_jpeg_carrying(const Pixels8& pixels, uint8_t quality,
                                         const CarriedLook& look);

// The APP1 segment of an EXIF block with Orientation alone (the marker included).
std::string orientation_exif_segment(uint32_t orientation);

// The JFIF APP0 segment the encoder writes: version 1.01, no density unit with a 1:1 pixel
// aspect, no thumbnail (libjpeg's defaults).
std::string jfif_segment();

}  // namespace quillmar::image
