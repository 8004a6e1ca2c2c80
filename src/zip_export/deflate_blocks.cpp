#include "zip_export/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quillmar::zip_export {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr uint16_t kEndOfBlock = 256;

constexpr std::array<uint16_t, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint32_t, 30> kDistanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                 4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits in the order deflate packs them: from the lowest bit of each byte up, through a 64-bit
// buffer that one refill tops up to at least 56 bits, enough for a whole length and distance
// pair. Reads past the end see zeros; `overrun` tells whether any were consumed.
class BitReader {
 public:
  explicit BitReader(std::string_view data)
      : data_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()) {}

  void refill() {
    if (next_ + 8 <= size_) {
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);  // little-endian hosts only, as everywhere here
      buffer_ |= word << have_;
      next_ += (63 - have_) >> 3;
      have_ |= 56;
      return;
    }
    for (; have_ <= 56; have_ += 8, ++next_)
      buffer_ |= uint64_t(next_ < size_ ? data_[next_] : 0) << have_;
  }
  // The next `count` (up to 56) bits after a refill, without consuming them.
  uint64_t bits(unsigned count) const { return buffer_ & ((uint64_t(1) << count) - 1); }
  void consume(unsigned count) {
    buffer_ >>= count;
    have_ -= count;
  }
  uint32_t take(unsigned count) {
    refill();
    const auto v = static_cast<uint32_t>(bits(count));
    consume(count);
    return v;
  }
  uint64_t position() const { return uint64_t(next_) * 8 - have_; }
  void seek(uint64_t bit) {
    next_ = static_cast<size_t>(std::min<uint64_t>(bit >> 3, size_ + 16));
    buffer_ = 0;
    have_ = 0;
    if (bit & 7) take(bit & 7);
  }
  void align() { seek((position() + 7) & ~uint64_t(7)); }
  bool overrun() const { return position() > uint64_t(size_) * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;  // the next byte to enter the buffer
  uint64_t buffer_ = 0;
  unsigned have_ = 0;
};

// A canonical Huffman code as lookup tables indexed by the next bits of input: a first table
// of up to 10 bits, small enough to stay in the nearest cache, and for the codes longer than
// that a second table per first-table slot, over the rest of the longest code's bits. An entry
// holds the symbol (or the second table's offset, flagged) and the code length; length 0 means
// no code starts with these bits.
class HuffmanTable {
 public:
  // False for lengths that over-fill the code space, leaving a table that decodes nothing.
  bool build(const uint8_t* lengths, size_t count) {
    bits_ = 0;
    first_bits_ = 0;
    entries_.assign(1, 0);
    std::array<uint16_t, kMaxCodeBits + 1> per_length{};
    for (size_t i = 0; i < count; ++i) ++per_length[lengths[i]];
    per_length[0] = 0;
    unsigned bits = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
      if (per_length[len]) bits = len;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - per_length[len];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeBits + 2> next{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len)
      next[len + 1] = static_cast<uint16_t>((next[len] + per_length[len]) << 1);
    bits_ = bits;
    first_bits_ = std::min(bits, kFirstBits);
    const uint32_t first_size = 1u << first_bits_, second_size = 1u << (bits_ - first_bits_);
    entries_.assign(first_size, 0);
    for (size_t sym = 0; sym < count; ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      const uint32_t canonical = next[len]++;
      uint32_t reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((canonical >> b) & 1u) << (len - 1 - b);
      const uint32_t entry = (uint32_t(sym) << 8) | len;
      if (len <= first_bits_) {
        for (uint32_t fill = reversed; fill < first_size; fill += 1u << len) entries_[fill] = entry;
        continue;
      }
      uint32_t& slot = entries_[reversed & (first_size - 1)];
      if (!(slot & kSecond)) {
        slot = (static_cast<uint32_t>(entries_.size()) << 8) | kSecond;
        entries_.resize(entries_.size() + second_size, 0);
      }
      const uint32_t base = entries_[reversed & (first_size - 1)] >> 8;
      for (uint32_t fill = reversed >> first_bits_; fill < second_size;
           fill += 1u << (len - first_bits_))
        entries_[base + fill] = entry;
    }
    return true;
  }

  // The next symbol, or -1 when the bits start no code; the reader holds 15 bits or more.
  int decode(BitReader& in) const {
    uint32_t entry = entries_[in.bits(first_bits_)];
    if (entry & kSecond) entry = entries_[(entry >> 8) + (in.bits(bits_) >> first_bits_)];
    if ((entry & 15) == 0) return -1;
    in.consume(entry & 15);
    return static_cast<int>(entry >> 8);
  }

 private:
  static constexpr unsigned kFirstBits = 10;
  static constexpr uint32_t kSecond = 16;
  unsigned bits_ = 0;
  unsigned first_bits_ = 0;
  std::vector<uint32_t> entries_;
};

// Reads a dynamic block's two codes.
Status read_dynamic_codes(BitReader& in, HuffmanTable& literals, HuffmanTable& distances) {
  const unsigned literal_count = in.take(5) + 257;
  const unsigned distance_count = in.take(5) + 1;
  const unsigned length_code_count = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return fail("bad deflate block header");
  std::array<uint8_t, 19> length_lengths{};
  for (unsigned i = 0; i < length_code_count; ++i)
    length_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
  HuffmanTable length_code;
  if (!length_code.build(length_lengths.data(), length_lengths.size()))
    return fail("bad deflate code lengths");
  std::array<uint8_t, 286 + 30> lengths{};
  for (unsigned i = 0; i < literal_count + distance_count;) {
    in.refill();
    const int sym = length_code.decode(in);
    if (sym < 0) return fail("bad deflate code lengths");
    unsigned repeat = 1;
    uint8_t value = static_cast<uint8_t>(sym);
    if (sym == 16) {
      if (i == 0) return fail("bad deflate code lengths");
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      value = 0;
      repeat = 3 + in.take(3);
    } else if (sym == 18) {
      value = 0;
      repeat = 11 + in.take(7);
    }
    if (i + repeat > literal_count + distance_count) return fail("bad deflate code lengths");
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (lengths[kEndOfBlock] == 0) return fail("deflate block without an end");
  if (!literals.build(lengths.data(), literal_count) ||
      !distances.build(lengths.data() + literal_count, distance_count))
    return fail("bad deflate code lengths");
  return {};
}

void fixed_codes(HuffmanTable& literals, HuffmanTable& distances) {
  std::array<uint8_t, 288> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  literals.build(lengths.data(), lengths.size());
  std::array<uint8_t, 30> distance_lengths{};
  distance_lengths.fill(5);
  distances.build(distance_lengths.data(), distance_lengths.size());
}

// Walks one block's codes to its end-of-block code, counting the bytes they stand for.
Status skip_coded_block(BitReader& in, const HuffmanTable& literals, const HuffmanTable& distances,
                        uint64_t& produced) {
  for (;;) {
    in.refill();
    // Three codes of up to 15 bits fit in one refill; photo data is mostly literals.
    int sym = literals.decode(in);
    for (int n = 1; n < 3 && sym >= 0 && sym < 256; ++n) {
      ++produced;
      sym = literals.decode(in);
    }
    if (sym < 0 || in.overrun()) return fail("bad deflate data");
    if (sym < 256) {
      ++produced;
      continue;
    }
    if (sym == kEndOfBlock) return {};
    const unsigned l = static_cast<unsigned>(sym - 257);
    if (l >= kLengthBase.size()) return fail("bad deflate data");
    // At most 5 + 15 + 13 bits follow: all in the buffer after this refill.
    in.refill();
    const uint32_t length = kLengthBase[l] + static_cast<uint32_t>(in.bits(kLengthExtra[l]));
    in.consume(kLengthExtra[l]);
    const int d = distances.decode(in);
    if (d < 0 || static_cast<size_t>(d) >= kDistanceBase.size()) return fail("bad deflate data");
    const uint32_t distance = kDistanceBase[d] + static_cast<uint32_t>(in.bits(kDistanceExtra[d]));
    in.consume(kDistanceExtra[d]);
    if (distance > produced) return fail("deflate data refers before its start");
    produced += length;
  }
}

}  // namespace

Result<StreamLayout> stream_layout(std::string_view stream) {
  BitReader in(stream);
  StreamLayout layout;
  HuffmanTable literals, distances;
  for (;;) {
    const uint64_t header = in.position();
    const bool final_block = in.take(1) != 0;
    const uint32_t type = in.take(2);
    if (type == 0) {
      in.align();
      const uint32_t length = in.take(16);
      const uint32_t check = in.take(16);
      if ((length ^ 0xFFFF) != check) return fail("bad stored deflate block");
      in.seek(in.position() + uint64_t(length) * 8);
      layout.inflated_size += length;
    } else if (type == 1 || type == 2) {
      if (type == 1)
        fixed_codes(literals, distances);
      else
        QTRY_VOID(read_dynamic_codes(in, literals, distances));
      QTRY_VOID(skip_coded_block(in, literals, distances, layout.inflated_size));
    } else {
      return fail("bad deflate block type");
    }
    if (in.overrun()) return fail("deflate stream cut short");
    if (final_block) {
      layout.final_header_bit = header;
      layout.end_bit = in.position();
      return layout;
    }
  }
}

Status make_joinable(std::string& stream, uint64_t inflated_size) {
  const StreamLayout layout = QTRY(stream_layout(stream));
  if (layout.inflated_size != inflated_size) return fail("deflate stream of the wrong size");
  stream[layout.final_header_bit >> 3] &= static_cast<char>(~(1u << (layout.final_header_bit & 7)));
  // The empty stored block: three zero header bits, zeros to the byte boundary, then its
  // length (0) and the length's complement.
  stream.resize((layout.end_bit + 3 + 7) >> 3, '\0');
  if (layout.end_bit & 7)
    stream[layout.end_bit >> 3] &= static_cast<char>((1u << (layout.end_bit & 7)) - 1);
  stream.append("\x00\x00\xff\xff", 4);
  return {};
}

}  // namespace quillmar::zip_export
