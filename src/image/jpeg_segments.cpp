/*
 * Walks the start of a JPEG marker by marker and collects its APPn segments byte for byte. A
 * buffered reader hands out single bytes for markers and lengths, and runs of bytes for payloads.
 * The walk moves forward only, and whatever ends it, the segments completed so far are returned.
 */
#include "image/jpeg_segments.h"

#include <memory>

#include "platform/file_reader.h"

namespace quillmar::image {

namespace {

// Reads of a file byte by byte and in runs, through one 64 KiB buffer.
class HeadReader {
 public:
  explicit HeadReader(platform::FileReader file) : file_(std::move(file)) {}

  bool byte(uint8_t& out) {
    if (pos_ == len_ && !fill()) return false;
    out = static_cast<uint8_t>(buf_[pos_++]);
    return true;
  }
  // A run may span several refills. On failure `out` keeps the part already read, so the caller
  // has to discard it.
  bool append(std::string& out, size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return false;
      size_t take = std::min(n, len_ - pos_);
      out.append(buf_ + pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  // Overwrites the buffer, so it may run only once `pos_` has reached `len_`. End of file and a
  // read error look the same to callers.
  bool fill() {
    auto n = file_.read(buf_, sizeof buf_);
    if (!n || *n == 0) return false;
    pos_ = 0;
    len_ = *n;
    return true;
  }

  platform::FileReader file_;
  char buf_[65536];
  size_t pos_ = 0, len_ = 0;
};

bool is_standalone(uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

std::vector<JpegSegment> read_jpeg_app_segments(const std::filesystem::path& path) {
  std::vector<JpegSegment> out;
  auto file = platform::FileReader::open(path);
  if (!file) return out;
  auto reader = std::make_unique<HeadReader>(std::move(*file));
  uint8_t a = 0, b = 0;
  if (!reader->byte(a) || !reader->byte(b) || a != 0xFF || b != 0xD8) return out;
  for (;;) {
    uint8_t marker = 0;
    if (!reader->byte(a) || a != 0xFF) return out;
    do {  // fill bytes may precede a marker
      if (!reader->byte(marker)) return out;
    } while (marker == 0xFF);
    if (marker == 0xDA || marker == 0xD9) return out;  // the image data, or its end
    // These markers have no length field; reading one would take the next marker's bytes for a
    // length.
    if (is_standalone(marker)) continue;
    uint8_t hi = 0, lo = 0;
    if (!reader->byte(hi) || !reader->byte(lo)) return out;
    // Big-endian, and it counts its own two bytes: 0x00 0x10 is 16, which leaves 14 payload bytes.
    const size_t length = (size_t{hi} << 8) | lo;
    if (length < 2) return out;
    std::string bytes{'\xFF', static_cast<char>(marker), static_cast<char>(hi),
                      static_cast<char>(lo)};
    if (marker >= 0xE0 && marker <= 0xEF) {
      if (!reader->append(bytes, length - 2)) return out;
      out.push_back({marker, std::move(bytes)});
    } else {
      std::string skipped;
      if (!reader->append(skipped, length - 2)) return out;
    }
  }
}

}  // namespace quillmar::image
