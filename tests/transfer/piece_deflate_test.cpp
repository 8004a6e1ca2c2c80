// Deflate in pieces: the pieces, closed by one final empty block, inflate to the input, and
// each piece uses the bytes before it as its dictionary.

#include "zip_export/piece_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace quillmar::zip_export {
namespace {

std::string inflate_raw(const std::string& stream) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  char buf[65536];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the final block";
  inflateEnd(&zs);
  return out;
}

size_t serial_size(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  const size_t n = out.size() - zs.avail_out;
  deflateEnd(&zs);
  return n;
}

// A random block of 20 KiB repeated: a piece that could not see the bytes before it would
// store its first 20 KiB almost as they are.
std::string repeated_noise(size_t size) {
  std::mt19937 rng(7);
  std::string block(20 * 1024, '\0');
  for (auto& c : block) c = static_cast<char>(rng());
  std::string out;
  while (out.size() < size) out += block;
  out.resize(size);
  return out;
}

TEST(DeflateInPieces, PiecesJoinIntoOneStreamThatUsesTheBytesBefore) {
  constexpr size_t kPiece = 64 * 1024;
  struct Case {
    size_t size;
    unsigned threads;
    size_t pieces;
  };
  for (const Case& c : {Case{0, 4, 1}, Case{1000, 4, 1}, Case{200 * 1024, 1, 1},
                        Case{200 * 1024, 4, 3}, Case{1024 * 1024 + 17, 4, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, " << c.threads << " threads");
    const std::string data = repeated_noise(c.size);
    auto pieces = deflate_in_pieces(data, 6, c.threads, kPiece);
    ASSERT_TRUE(pieces) << pieces.error().chain();
    EXPECT_EQ(pieces->size(), c.pieces);
    std::string stream;
    for (const auto& p : *pieces) stream += p;
    const size_t body = stream.size();
    stream += std::string("\x03\x00", 2);  // a final empty block closes the stream
    EXPECT_EQ(inflate_raw(stream), data);
    EXPECT_LE(body, serial_size(data) + 64 * c.pieces);
  }
}

}  // namespace
}  // namespace quillmar::zip_export
