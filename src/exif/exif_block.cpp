/*
 * Recognises a file by its first bytes and sends it to the loader for that format, whose result is
 * an ExifData with at least one entry, or null. Files and memory sit behind one ByteSource, and
 * the PNG, WebP and TIFF paths read it through a single Window. JPEG, PNG and WebP end in
 * from_exif_block, where libexif parses a whole block, while the TIFF path builds its ExifData
 * entry by entry. add_exif_entry and load_exif_block also serve code that already holds a block.
 */
#include "exif/exif_block.h"

#include <libexif/exif-loader.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace quillmar::exif {

namespace {

constexpr size_t kBufferSize = 8192;
constexpr size_t kChunkLimit = 1u << 20;
constexpr unsigned kMaxIfdEntries = 1024;
constexpr uint32_t kMaxDateLength = 256;
constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;

// Random-access reads of a file or of bytes in memory; a short answer means the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t read_at(uint64_t offset, unsigned char* dst, size_t n) = 0;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::filesystem::path& path) {
    // Asked for before open(), because a stream that is already open may ignore the request.
    in_.rdbuf()->pubsetbuf(nullptr, 0);  // the window below is the one buffer
    in_.open(path, std::ios::binary);
  }
  bool ok() const { return in_.is_open(); }
  size_t read_at(uint64_t offset, unsigned char* dst, size_t n) override {
    // An earlier read that hit the end leaves the stream in a failed state, and without this reset
    // each later seek would fail too.
    in_.clear();
    if (!in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg)) return 0;
    in_.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
    return static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0));
  }

 private:
  std::ifstream in_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  size_t read_at(uint64_t offset, unsigned char* dst, size_t n) override {
    // Tested first so that the subtraction below cannot wrap round.
    if (offset >= bytes_.size()) return 0;
    size_t take = std::min<uint64_t>(n, bytes_.size() - offset);
    std::memcpy(dst, bytes_.data() + offset, take);
    return take;
  }

 private:
  std::span<const unsigned char> bytes_;
};

// An 8 KiB window over a source: small reads near each other cost one fill.
class Window {
 public:
  explicit Window(ByteSource& src) : src_(src) {}
  // All or nothing: false when fewer than n bytes exist, with dst left untouched for reads that go
  // through the window. After a read at 0 the window holds bytes 0 to 8191; 12 bytes at 8186 would
  // end at 8198, so the window is refilled from 8186.
  bool read(uint64_t offset, void* dst, size_t n) {
    // Too large for the window, which keeps what it holds for later small reads.
    if (n > kBufferSize) return src_.read_at(offset, static_cast<unsigned char*>(dst), n) == n;
    if (offset < start_ || offset + n > start_ + len_) {
      start_ = offset;
      len_ = src_.read_at(offset, buf_, kBufferSize);
    }
    // Checked again because a refill near the end of the source can come back short.
    if (offset + n > start_ + len_) return false;
    std::memcpy(dst, buf_ + (offset - start_), n);
    return true;
  }

 private:
  ByteSource& src_;
  unsigned char buf_[kBufferSize];
  uint64_t start_ = 0;
  size_t len_ = 0;
};

ExifDataPtr new_exif_data() {
  ExifDataPtr data(exif_data_new());
  if (data) exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  return data;
}

bool has_entries(const ExifData* data) {
  for (int i = 0; i < EXIF_IFD_COUNT; ++i)
    if (data->ifd[i]->count > 0) return true;
  return false;
}

// `block` starts with "Exif\0\0" and the TIFF header.
ExifDataPtr from_exif_block(const unsigned char* block, size_t size) {
  ExifDataPtr data = new_exif_data();
  if (!data) return nullptr;
  exif_data_load_data(data.get(), block, static_cast<unsigned>(size));
  // exif_data_load_data reports no status, so an object without entries is what tells a failed
  // parse.
  return has_entries(data.get()) ? std::move(data) : nullptr;
}

// A chunk may hold bare TIFF data or already carry the "Exif" header; libexif's parser expects the
// header, so it is put in front when absent.
ExifDataPtr from_tiff_bytes(std::vector<unsigned char> chunk) {
  if (chunk.size() >= 6 && std::memcmp(chunk.data(), kExifHeader, 6) == 0)
    return from_exif_block(chunk.data(), chunk.size());
  chunk.insert(chunk.begin(), kExifHeader, kExifHeader + 6);
  return from_exif_block(chunk.data(), chunk.size());
}

ExifDataPtr load_jpeg(ByteSource& src) {
  std::unique_ptr<ExifLoader, decltype(&exif_loader_unref)> loader(exif_loader_new(),
                                                                   &exif_loader_unref);
  if (!loader) return nullptr;
  unsigned char buf[kBufferSize];
  for (uint64_t offset = 0;; offset += kBufferSize) {
    size_t n = src.read_at(offset, buf, kBufferSize);
    if (n == 0) break;
    // The loader answers 0 once it wants no more data, so the image data after the EXIF segment is
    // normally not read.
    if (!exif_loader_write(loader.get(), buf, static_cast<unsigned>(n))) break;
    if (n < kBufferSize) break;
  }
  const unsigned char* block = nullptr;
  unsigned size = 0;
  // The block stays the loader's own memory, so it has to be parsed before the loader is released
  // on return.
  exif_loader_get_buf(loader.get(), &block, &size);
  if (!block || size == 0) return nullptr;
  return from_exif_block(block, size);
}

ExifDataPtr read_chunk(Window& w, uint64_t offset, uint32_t len) {
  // The length comes from the file, so it is bounded before it sizes an allocation; 8 bytes is a
  // bare TIFF header.
  if (len > kChunkLimit || len < 8) return nullptr;
  std::vector<unsigned char> chunk(len);
  if (!w.read(offset, chunk.data(), len)) return nullptr;
  return from_tiff_bytes(std::move(chunk));
}

ExifDataPtr load_png(Window& w) {
  // After the 8-byte signature: chunks of length (big-endian), type, data, CRC. Writers put
  // eXIf before or after the image data; the last one found counts.
  uint64_t offset = 8, found = 0;
  uint32_t found_len = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    unsigned char h[8];
    // Running off the end stops the scan but keeps a chunk found earlier, so a PNG cut short can
    // still answer.
    if (!w.read(offset, h, 8)) break;
    uint32_t len = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
    if (std::memcmp(h + 4, "IEND", 4) == 0) break;
    // A chunk's data starts at 16 or later, which leaves 0 free to mean that none was found.
    if (std::memcmp(h + 4, "eXIf", 4) == 0) found = offset + 8, found_len = len;
    // The sum is 64-bit, so a huge length cannot wrap back. A first chunk of 13 bytes at 8 puts
    // the next at 8 + 8 + 13 + 4 = 33.
    offset += 8 + uint64_t(len) + 4;
  }
  return found ? read_chunk(w, found, found_len) : nullptr;
}

ExifDataPtr load_webp(Window& w) {
  // After "RIFF" size "WEBP": chunks of type, length (little-endian), data padded to even.
  uint64_t offset = 12;
  for (int guard = 0; guard < 10000; ++guard) {
    unsigned char h[8];
    if (!w.read(offset, h, 8)) return nullptr;
    uint32_t len =
        uint32_t(h[4]) | (uint32_t(h[5]) << 8) | (uint32_t(h[6]) << 16) | (uint32_t(h[7]) << 24);
    if (std::memcmp(h, "EXIF", 4) == 0) return read_chunk(w, offset + 8, len);
    // The stored length leaves out the padding byte: 5 bytes of data at offset 12 put the next
    // chunk at 12 + 8 + 5 + 1 = 26.
    offset += 8 + uint64_t(len) + (len & 1);
  }
  return nullptr;
}

// One IFD entry as stored: tag, type, count, and the 4-byte value-or-offset field.
struct IfdEntry {
  uint16_t tag, type;
  uint32_t count;
  unsigned char value[4];
};

class TiffWalk {
 public:
  TiffWalk(Window& w, ExifByteOrder order) : w_(w), order_(order) {}
  bool u32(uint64_t offset, uint32_t& out) {
    unsigned char b[4];
    if (!w_.read(offset, b, 4)) return false;
    out = exif_get_long(b, order_);
    return true;
  }
  // The entries of the IFD at `offset`, up to a sane count.
  std::vector<IfdEntry> ifd(uint32_t offset) {
    std::vector<IfdEntry> out;
    unsigned char b[12];
    if (!w_.read(offset, b, 2)) return out;
    unsigned count = std::min<unsigned>(exif_get_short(b, order_), kMaxIfdEntries);
    for (unsigned i = 0; i < count; ++i) {
      // Entries are 12 bytes each after the 2-byte count, so entry 2 of an IFD at 8 lies at 8 + 2
      // + 24 = 34. A directory cut short keeps the entries read so far.
      if (!w_.read(uint64_t(offset) + 2 + 12 * uint64_t(i), b, 12)) break;
      IfdEntry e{exif_get_short(b, order_),
                 exif_get_short(b + 2, order_),
                 exif_get_long(b + 4, order_),
                 {}};
      std::memcpy(e.value, b + 8, 4);
      out.push_back(e);
    }
    return out;
  }
  Window& window() { return w_; }

 private:
  Window& w_;
  ExifByteOrder order_;
};

ExifDataPtr load_tiff(Window& w, ExifByteOrder order) {
  TiffWalk walk(w, order);
  uint32_t ifd0 = 0;
  if (!walk.u32(4, ifd0)) return nullptr;
  ExifDataPtr data = new_exif_data();
  if (!data) return nullptr;
  // Done while the data is still empty: libexif converts the entries present when the order
  // changes, and those added below are raw bytes already in the file's order.
  exif_data_set_byte_order(data.get(), order);
  uint32_t exif_ifd = 0;
  for (auto& e : walk.ifd(ifd0)) {
    // One value of these types fits the 4-byte field and is stored from its first byte in either
    // byte order, so the field's leading bytes can be copied as they are.
    if (e.tag == kTagOrientation && e.count == 1 &&
        (e.type == EXIF_FORMAT_SHORT || e.type == EXIF_FORMAT_LONG || e.type == EXIF_FORMAT_BYTE))
      add_exif_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION, static_cast<ExifFormat>(e.type),
                     1, e.value, exif_format_get_size(static_cast<ExifFormat>(e.type)));
    if (e.tag == kTagExifIfd && (e.type == EXIF_FORMAT_LONG || e.type == 13 /* IFD */))
      exif_ifd = exif_get_long(e.value, order);
  }
  if (exif_ifd != 0) {
    for (auto& e : walk.ifd(exif_ifd)) {
      if (e.tag != kTagDateTimeOriginal || e.type != EXIF_FORMAT_ASCII || e.count == 0 ||
          e.count > kMaxDateLength)
        continue;
      unsigned char text[kMaxDateLength];
      // Up to 4 bytes stand in the field itself; a longer text has its file offset there instead.
      if (e.count <= 4)
        std::memcpy(text, e.value, e.count);
      else if (!w.read(exif_get_long(e.value, order), text, e.count))
        continue;
      add_exif_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL, EXIF_FORMAT_ASCII,
                     e.count, text, e.count);
    }
  }
  return has_entries(data.get()) ? std::move(data) : nullptr;
}

ExifDataPtr load_from(ByteSource& src) {
  Window w(src);
  unsigned char head[12] = {};
  if (!w.read(0, head, 4)) return nullptr;
  // A failed read copies nothing, so the four bytes read above stay in place for the JPEG and TIFF
  // tests, which need no more.
  bool have12 = w.read(0, head, 12);
  if (head[0] == 0xFF && head[1] == 0xD8) return load_jpeg(src);
  if (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
    return load_tiff(w, EXIF_BYTE_ORDER_INTEL);
  if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)
    return load_tiff(w, EXIF_BYTE_ORDER_MOTOROLA);
  static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (have12 && std::memcmp(head, png_sig, 8) == 0) return load_png(w);
  if (have12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return load_webp(w);
  return nullptr;
}

}  // namespace

ExifDataPtr load_exif_data(const std::filesystem::path& path) {
  FileSource src(path);
  if (!src.ok()) return nullptr;
  return load_from(src);
}

ExifDataPtr load_exif_data_from_bytes(std::span<const unsigned char> bytes) {
  MemorySource src(bytes);
  return load_from(src);
}

// Adds an entry with bytes of its own; libexif frees them with its default allocator (free).
void add_exif_entry(ExifContent* ifd, ExifTag tag, ExifFormat format, unsigned long components,
                    const unsigned char* bytes, unsigned size) {
  ExifEntry* e = exif_entry_new();
  if (!e) return;
  // At least one byte is asked for, since calloc may answer null for zero, which would look like a
  // failure.
  e->data = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
  if (!e->data) {
    exif_entry_unref(e);
    return;
  }
  std::memcpy(e->data, bytes, size);
  e->tag = tag;
  e->format = format;
  e->components = components;
  e->size = size;
  exif_content_add_entry(ifd, e);
  // The IFD took its own reference, so this gives up only the local one; an entry that was refused
  // is freed here.
  exif_entry_unref(e);
}

ExifDataPtr load_exif_block(std::span<const unsigned char> block) {
  if (block.size() < 6 || std::memcmp(block.data(), kExifHeader, 6) != 0) return nullptr;
  return from_exif_block(block.data(), block.size());
}

}  // namespace quillmar::exif
