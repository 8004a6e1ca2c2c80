#include "exif/exif_block.h"

#include <libexif/exif-loader.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quillmar::exif {

namespace {

constexpr size_t kBufferSize = 8192;
constexpr size_t kTiffReadLimit = 4u << 20;
constexpr size_t kChunkLimit = 1u << 20;
constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct LoaderDeleter {
  void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};

ExifDataPtr from_tiff_bytes(const std::vector<unsigned char>& tiff) {
  std::vector<unsigned char> block(kExifHeader, kExifHeader + 6);
  block.insert(block.end(), tiff.begin(), tiff.end());
  ExifDataPtr data(exif_data_new());
  if (!data) return nullptr;
  exif_data_load_data(data.get(), block.data(), static_cast<unsigned>(block.size()));
  bool any = false;
  for (int i = 0; i < EXIF_IFD_COUNT; ++i) any = any || data->ifd[i]->count > 0;
  return any ? std::move(data) : nullptr;
}

ExifDataPtr load_jpeg(std::ifstream& in) {
  std::unique_ptr<ExifLoader, LoaderDeleter> loader(exif_loader_new());
  if (!loader) return nullptr;
  unsigned char buf[kBufferSize];
  while (in) {
    in.read(reinterpret_cast<char*>(buf), sizeof buf);
    auto n = in.gcount();
    if (n <= 0) break;
    if (!exif_loader_write(loader.get(), buf, static_cast<unsigned>(n))) break;
  }
  ExifDataPtr data(exif_loader_get_data(loader.get()));
  return data;
}

ExifDataPtr load_tiff(std::ifstream& in, const unsigned char* head, size_t head_len) {
  std::vector<unsigned char> bytes(head, head + head_len);
  unsigned char buf[kBufferSize];
  while (in && bytes.size() < kTiffReadLimit) {
    in.read(reinterpret_cast<char*>(buf), sizeof buf);
    auto n = in.gcount();
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return from_tiff_bytes(bytes);
}

bool read_exact(std::ifstream& in, void* dst, size_t n) {
  in.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

ExifDataPtr from_chunk(std::ifstream& in, uint32_t len) {
  if (len > kChunkLimit || len < 8) return nullptr;
  std::vector<unsigned char> chunk(len);
  if (!read_exact(in, chunk.data(), len)) return nullptr;
  if (std::memcmp(chunk.data(), kExifHeader, 6) == 0) chunk.erase(chunk.begin(), chunk.begin() + 6);
  return from_tiff_bytes(chunk);
}

ExifDataPtr load_png(std::ifstream& in) {
  // After the 8-byte signature: chunks of length (big-endian), type, data, CRC. Writers put
  // eXIf before or after the image data; the last one found counts.
  std::streamoff found = -1;
  uint32_t found_len = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    unsigned char h[8];
    if (!read_exact(in, h, 8)) break;
    uint32_t len = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
    if (std::memcmp(h + 4, "IEND", 4) == 0) break;
    if (std::memcmp(h + 4, "eXIf", 4) == 0) {
      found = in.tellg();
      found_len = len;
    }
    in.seekg(static_cast<std::streamoff>(len) + 4, std::ios::cur);
  }
  if (found < 0) return nullptr;
  in.clear();
  in.seekg(found, std::ios::beg);
  return from_chunk(in, found_len);
}

ExifDataPtr load_webp(std::ifstream& in) {
  // After "RIFF" size "WEBP": chunks of type, length (little-endian), data padded to even.
  in.seekg(12, std::ios::beg);
  for (int guard = 0; guard < 10000; ++guard) {
    unsigned char h[8];
    if (!read_exact(in, h, 8)) return nullptr;
    uint32_t len =
        uint32_t(h[4]) | (uint32_t(h[5]) << 8) | (uint32_t(h[6]) << 16) | (uint32_t(h[7]) << 24);
    if (std::memcmp(h, "EXIF", 4) == 0) return from_chunk(in, len);
    in.seekg(static_cast<std::streamoff>(len + (len & 1)), std::ios::cur);
  }
  return nullptr;
}

}  // namespace

ExifDataPtr load_exif_data(const std::filesystem::path& path) {
  std::ifstream in;
  char stream_buffer[kBufferSize];
  in.rdbuf()->pubsetbuf(stream_buffer, sizeof stream_buffer);
  in.open(path, std::ios::binary);
  if (!in) return nullptr;
  unsigned char head[12] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  size_t got = static_cast<size_t>(in.gcount());
  if (got < 4) return nullptr;
  if (head[0] == 0xFF && head[1] == 0xD8) {
    in.clear();
    in.seekg(0, std::ios::beg);
    return load_jpeg(in);
  }
  if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
    return load_tiff(in, head, got);
  static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 8 && std::memcmp(head, png_sig, 8) == 0) {
    in.clear();
    in.seekg(8, std::ios::beg);
    return load_png(in);
  }
  if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return load_webp(in);
  return nullptr;
}

}  // namespace quillmar::exif
