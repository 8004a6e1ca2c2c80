#pragma once
// Raw deflate in pieces that join into one stream, each piece ending on a byte boundary (as a
// sync flush leaves it) and not ending the stream: the caller's own stream ends it with its
// final block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::zip_export {

// One piece of a larger stream with the CRC-32 and length of its input.
struct DeflatedPiece {
  std::string bytes;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool ends_stream = false;  // the whole stream, final block included
};

// `piece` deflated on its own by the whole-buffer encoder (more than twice as fast as the
// streaming one on photo data), then made joinable. It sees none of the bytes before it, which
// costs photo data next to nothing; the output depends only on `piece`, so a stream made of
// such pieces is the same whoever made them and however many made them.
Result<DeflatedPiece> deflate_piece(std::string_view piece, int level);

// A buffer held whole in memory as one complete raw deflate stream at `level`, by a
// whole-buffer encoder that is about twice as fast as the streaming one on photo data.
Result<DeflatedPiece> deflate_whole(std::string_view data, int level);

// The compressed pieces in order, by the streaming encoder, each piece primed with the 32 KiB
// before it as its dictionary, so that the stream inflates like a serial one. Pieces are at least
// `min_piece` bytes (one piece for a smaller buffer); there are at most `threads` of them,
// compressed at once.
Result<std::vector<std::string>> deflate_in_pieces(std::string_view data, int level,
                                                   unsigned threads,
                                                   size_t min_piece = size_t(1) << 20);

}  // namespace quillmar::zip_export
