#include "image/metadata_packets.h"

#include <cstdint>
#include <string_view>

namespace quillmar::image {

namespace {

constexpr std::string_view kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kExtendedXmpHeader("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view kPhotoshopHeader("Photoshop 3.0\0", 14);
constexpr uint16_t kIptcRecord = 0x0404;
constexpr uint16_t kIptcDigest = 0x0425;
constexpr size_t kMaxPayload = 65533;  // a segment's length field counts itself

uint32_t be(std::string_view s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The "8BIM" resources with the IPTC record or its digest, from the Photoshop resource blocks
// of all APP13 segments joined (a large block may span several). Each resource: signature,
// id, a name as a Pascal string padded to even length, a 32-bit size, data padded to even.
std::string iptc_resources(std::string_view blocks) {
  std::string kept;
  bool has_record = false;
  size_t pos = 0;
  while (pos + 12 <= blocks.size()) {
    const std::string_view signature = blocks.substr(pos, 4);
    const uint16_t id = static_cast<uint16_t>(be(blocks, pos + 4, 2));
    const size_t name = 1 + static_cast<uint8_t>(blocks[pos + 6]);
    const size_t size_at = pos + 6 + name + (name & 1);
    if (size_at + 4 > blocks.size()) break;
    const size_t data_at = size_at + 4;
    const size_t size = be(blocks, size_at, 4);
    if (size > blocks.size() - data_at) break;
    if (signature == "8BIM" && (id == kIptcRecord || id == kIptcDigest)) {
      kept.append(blocks.substr(pos, data_at + size - pos));
      if (size & 1) kept += '\0';  // the pad byte, which the last block may leave out
      has_record = has_record || id == kIptcRecord;
    }
    pos = data_at + size + (size & 1);
  }
  return has_record ? kept : std::string();
}

void put_segment(std::string& out, uint8_t marker, std::string_view header, std::string_view body) {
  const size_t length = 2 + header.size() + body.size();
  out += '\xFF';
  out += static_cast<char>(marker);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  out.append(header);
  out.append(body);
}

}  // namespace

MetadataPackets iptc_and_xmp_segments(const std::vector<JpegSegment>& segments) {
  MetadataPackets out;
  std::string main_xmp, extended_xmp, photoshop_blocks;
  for (const JpegSegment& s : segments) {
    const std::string_view payload = s.payload();
    if (s.marker == 0xE1 && payload.starts_with(kXmpHeader)) {
      if (main_xmp.empty()) main_xmp = s.bytes;
    } else if (s.marker == 0xE1 && payload.starts_with(kExtendedXmpHeader)) {
      extended_xmp += s.bytes;
    } else if (s.marker == 0xED && payload.starts_with(kPhotoshopHeader)) {
      photoshop_blocks.append(payload.substr(kPhotoshopHeader.size()));
    }
  }
  // Extended parts belong to a main packet; without one no reader looks for them.
  if (!main_xmp.empty()) out.xmp_segments = main_xmp + extended_xmp;

  const std::string kept = iptc_resources(photoshop_blocks);
  const size_t room = kMaxPayload - kPhotoshopHeader.size();
  for (size_t at = 0; at < kept.size(); at += room)
    put_segment(out.iptc_segments, 0xED, kPhotoshopHeader, std::string_view(kept).substr(at, room));
  return out;
}

}  // namespace quillmar::image
