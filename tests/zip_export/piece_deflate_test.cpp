// Deflate in pieces: the pieces, closed by one final empty block, inflate to the input, and
// each primed piece uses the bytes before it as its dictionary; pieces made by the
// whole-buffer encoder join whatever their contents, and a stream that cannot be walked on
// its own is refused rather than joined.

#include "zip_export/piece_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "support/photo_fixtures.h"
#include "support/temp_dir.h"
#include "zip_export/deflate_blocks.h"

namespace quillmar::zip_export {
namespace {

// Inflates a stream that must be complete. A cut or damaged one leaves the loop with a code other
// than Z_STREAM_END and fails the check, and whatever was inflated so far is returned.
std::string inflate_raw(const std::string& stream) {
  z_stream zs{};
  // Negative window bits select raw deflate with no zlib header or checksum, the form used inside
  // zip entries.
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
  // Inflating stops at the first block marked final, so a piece that kept its mark would leave the
  // later pieces unread here.
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the final block";
  inflateEnd(&zs);
  return out;
}

// The size of the same data deflated in one go at level 6, used as the yardstick for the cost of
// cutting. `deflateBound` gives enough room for a single call to finish.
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
  // Repeats lie 20 KiB apart, within deflate's 32 KiB window, so a piece that knows the bytes
  // before it can match from its first byte. The fixed seed keeps sizes the same in each run.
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
  // 200 KiB holds three full pieces of 64 KiB, so four threads still give three. In 1 MiB + 17
  // there is room for sixteen, but the thread count holds it to four. One thread, short input and
  // empty input each give one piece.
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
    // Allows 64 bytes a piece for the joins. A piece that lost its dictionary would cost about 20
    // KiB more and fail.
    EXPECT_LE(body, serial_size(data) + 64 * c.pieces);
  }
}

// Random letters from an alphabet of 23: few long matches, but about 4.5 bits of content a byte,
// so Huffman codes do most of the work.
std::string small_alphabet(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>('a' + rng() % 23);
  return out;
}

std::string raw_deflate(const std::string& data, const std::string& dictionary, int flush,
                        int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, strategy);
  // The dictionary must be set before the first `deflate` call. The stream may then refer to bytes
  // it does not contain, so it cannot be inflated alone.
  if (!dictionary.empty())
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  // The extra 16 bytes leave room for the marker of a sync flush, as `deflate` is called just
  // once.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, flush);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

TEST(DeflatePiece, PiecesOfAnyContentJoinIntoOneStream) {
  testing::TempDir tmp;
  testing::write_test_photo(tmp / "p.jpg", 900, 600, testing::PhotoFormat::Jpeg, 95);
  const std::string jpeg = testing::read_file(tmp / "p.jpg");
  std::string text;
  while (text.size() < 300'000) text += "line " + std::to_string(text.size() % 977) + " of text\n";
  std::mt19937 rng(3);
  std::string noise(150'000, '\0');  // no matches: stored blocks
  for (auto& c : noise) c = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::string data;
    size_t piece;
  };
  // `piece` is the cut size. The small alphabet splits into 1,048,576 and 251,424 bytes, while
  // "short runs", 503 bytes in all, stays whole.
  const Case cases[] = {
      {"one byte", "x", 64},
      {"short runs (fixed codes)", std::string(300, 'q') + "xyz" + std::string(200, 'q'), 1000},
      {"zeros (runs at distance 1)", std::string(400'000, '\0'), 100'000},
      {"text (long matches)", text, 70'000},
      {"random bytes", noise, 64 * 1024},
      {"small alphabet (several blocks a piece)", small_alphabet(1'300'000, 5), 1 << 20},
      {"a JPEG", jpeg, 50'000},
      {"a JPEG in one piece", jpeg, 1 << 20},
      {"mixed", text.substr(0, 5000) + noise.substr(0, 70'000) + std::string(9000, 'z'), 30'000},
  };
  for (const Case& c : cases) {
    // Level 12 lies above zlib's own highest level, 9.
    for (int level : {1, 6, 12}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", level " << level);
      std::string stream;
      uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
      // No piece is given the bytes before it, so each must inflate by itself. Only the joining
      // depends on order.
      for (size_t at = 0; at < c.data.size(); at += c.piece) {
        const std::string_view part = std::string_view(c.data).substr(at, c.piece);
        auto piece = deflate_piece(part, level);
        ASSERT_TRUE(piece) << piece.error().chain();
        EXPECT_FALSE(piece->ends_stream);
        EXPECT_EQ(piece->size, part.size());
        // The end of an empty stored block: length 0 and its complement. It brings the piece to a
        // whole byte, which is what lets pieces be joined as plain strings.
        EXPECT_EQ(piece->bytes.substr(piece->bytes.size() - 4), std::string("\0\0\xff\xff", 4));
        // Joining two checksums needs the length of the second part, and the parts must be added
        // in stream order.
        crc = static_cast<uint32_t>(
            crc32_combine(crc, piece->crc, static_cast<z_off_t>(part.size())));
        stream += piece->bytes;
      }
      stream += std::string("\x03\x00", 2);
      EXPECT_EQ(inflate_raw(stream), c.data);
      EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.data.data()),
                                                 static_cast<uInt>(c.data.size()))));
    }
  }
}

TEST(DeflatePiece, StreamsOfAnotherEncoderAreWalkedToTheirEnd) {
  const std::string data = std::string(3000, 'q') + small_alphabet(200'000, 9) + "end";
  // The strategies lead zlib to different block types and match patterns, so the walk is tested on
  // more than one kind of block.
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED}) {
    SCOPED_TRACE(::testing::Message() << "strategy " << strategy);
    std::string stream = raw_deflate(data, "", Z_FINISH, strategy);
    auto layout = stream_layout(stream);
    ASSERT_TRUE(layout) << layout.error().chain();
    EXPECT_EQ(layout->inflated_size, data.size());
    // The end is counted in bits and rounded up to bytes: 801 bits would need (801 + 7) / 8 = 101
    // bytes. Equality means that nothing follows the last block.
    EXPECT_EQ((layout->end_bit + 7) / 8, stream.size());
    ASSERT_TRUE(make_joinable(stream, data.size()));
    // `make_joinable` changes the stream in place. Joining it to itself shows that the final mark
    // is gone, as inflating would otherwise stop after the first copy.
    EXPECT_EQ(inflate_raw(stream + stream + std::string("\x03\x00", 2)), data + data);
  }
}

TEST(DeflatePiece, StreamsThatCannotBeWalkedOnTheirOwnAreRefused) {
  const std::string data = repeated_noise(100'000);
  const std::string whole = raw_deflate(data, "", Z_FINISH);
  struct Case {
    const char* what;
    std::string stream;
    uint64_t size;
  };
  // The primed stream opens with matches that reach back before its own start. In "\x07" the final
  // bit is followed by block type 3, which deflate reserves. The stored block claims 5 bytes, but
  // its check field is 0 and not the complement 0xFFFA. The whole stream is valid and is refused
  // only because the expected size is one byte too large.
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2), data.size()},
      {"without its last byte", whole.substr(0, whole.size() - 1), data.size()},
      {"never ending (sync flushed)", raw_deflate(data, "", Z_SYNC_FLUSH), data.size()},
      {"primed with a dictionary", raw_deflate(data, data.substr(0, 32768), Z_FINISH), data.size()},
      {"reserved block type", std::string("\x07\x00", 2), 0},
      {"stored block with a bad length check", std::string("\x01\x05\x00\x00\x00xxxxx", 10), 5},
      {"for other bytes than the piece's", whole, data.size() + 1},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, because the function takes the stream to change it and the case is const.
    std::string stream = c.stream;
    EXPECT_FALSE(make_joinable(stream, c.size));
  }
}

}  // namespace
}  // namespace quillmar::zip_export
