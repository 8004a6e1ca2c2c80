/*
 * Builds and takes apart the Exif segments of a JPEG for tests. full_exif_block grows a block to
 * exactly kFullExifBlock bytes, while exif_payloads and with_exif_payloads read and replace the
 * segments that exif_spans finds. The payloads include the Exif header, so what one returns can be
 * passed to the other.
 */
#include "support/exif_fixtures.h"

#include <libexif/exif-utils.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "exif/exif_block.h"

namespace quillmar::testing {

namespace {

// The length is given because the text ends in two NUL bytes, where a plain C string would stop.
constexpr std::string_view kExifHeader("Exif\0\0", 6);

std::string saved(ExifData* data) {
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &bytes, &size);
  // libexif allocates the buffer and leaves it to the caller, so it is freed even if the copy
  // below throws.
  std::unique_ptr<unsigned char, decltype(&std::free)> held(bytes, &std::free);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

void put(ExifData* data, const BulkyEntry& e, uint32_t size) {
  // Any old entry goes first, so the tag does not appear twice.
  if (ExifEntry* old = exif_content_get_entry(data->ifd[e.ifd], e.tag))
    exif_content_remove_entry(data->ifd[e.ifd], old);
  std::string bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>("BULK"[i % 4]);
  exif::add_exif_entry(data->ifd[e.ifd], e.tag, e.format, size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), size);
}

// Each APP1..APPn segment before the first scan: where it starts and how long it is.
struct Span {
  size_t at, size;
};
// Starts after the two-byte start marker. A segment's length field counts itself but not its
// marker, hence the 2 added: 00 10 means 18 bytes in all. Other APP1 segments, such as XMP, lack
// the Exif header and are passed over.
std::vector<Span> exif_spans(const std::string& jpeg) {
  std::vector<Span> out;
  for (size_t at = 2; at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF;) {
    const uint8_t marker = uint8_t(jpeg[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t size = 2 + ((size_t(uint8_t(jpeg[at + 2])) << 8) | uint8_t(jpeg[at + 3]));
    if (marker == 0xE1 && std::string_view(jpeg).substr(at + 4).starts_with(kExifHeader))
      out.push_back({at, size});
    at += size;
  }
  return out;
}

}  // namespace

std::string full_exif_block(const std::string& block, const std::vector<BulkyEntry>& bulky) {
  exif::ExifDataPtr data =
      exif::load_exif_block({reinterpret_cast<const unsigned char*>(block.data()), block.size()});
  if (!data || bulky.empty()) throw std::runtime_error("full_exif_block: no block to fill");
  // The last entry is the filler, so its own size is not used.
  for (size_t i = 0; i + 1 < bulky.size(); ++i) put(data.get(), bulky[i], bulky[i].size);
  // Two bytes stand inside the entry; a longer value is written after the IFDs, padded to even
  // (the thumbnail, written last, is not).
  put(data.get(), bulky.back(), 2);
  const size_t base = saved(data.get()).size();
  // Leaves at least 16 bytes to fill, so the value stays too long to stand inside its entry, even
  // after three steps down.
  if (base + 16 >= kFullExifBlock) throw std::runtime_error("full_exif_block: already too large");
  uint32_t fill = static_cast<uint32_t>(kFullExifBlock - 1 - base);
  // With a limit of 101 and a base of 40, a fill of 60 saves 100 bytes and the zero byte completes
  // it. With a base of 41, a fill of 59 is padded to 60 and gives 101 directly.
  for (int tries = 0; tries < 4; ++tries, --fill) {
    put(data.get(), bulky.back(), fill);
    std::string out = saved(data.get());
    if (out.size() == kFullExifBlock - 1) out += '\0';
    if (out.size() == kFullExifBlock) return out;
  }
  throw std::runtime_error("full_exif_block: no size fills the block");
}

std::vector<std::string> exif_payloads(const std::string& jpeg) {
  std::vector<std::string> out;
  for (const Span& s : exif_spans(jpeg)) out.push_back(jpeg.substr(s.at + 4, s.size - 4));
  return out;
}

std::string with_exif_payloads(const std::string& jpeg, const std::vector<std::string>& payloads) {
  const std::vector<Span> spans = exif_spans(jpeg);
  std::string segments;
  for (const std::string& p : payloads) {
    if (p.size() > kFullExifBlock) throw std::runtime_error("with_exif_payloads: too large");
    // The field counts its own two bytes and is stored high byte first: a payload of 300 gives
    // 302, written 01 2E.
    const size_t length = p.size() + 2;
    segments += {'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    segments += p;
  }
  std::string out = jpeg;
  // Erasing from the back keeps the earlier offsets valid, including the first one, where the new
  // segments go in. Without old segments they follow the start marker.
  for (auto s = spans.rbegin(); s != spans.rend(); ++s) out.erase(s->at, s->size);
  out.insert(spans.empty() ? 2 : spans.front().at, segments);
  return out;
}

}  // namespace quillmar::testing
