#pragma once
// Raw deflate of a buffer held whole in memory, with the pieces compressed side by side: each
// piece starts with the 32 KiB before it as its dictionary and ends on a byte boundary (a sync
// flush), so the pieces join into one stream that inflates like a serial one. The stream is
// left open: the caller's own stream ends it with its final block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::zip_export {

// One piece of a larger stream: `piece` deflated with `dictionary` (up to the 32 KiB before it)
// as its history, ending on a byte boundary, with the CRC-32 and length of `piece`. The output
// depends only on these bytes, so a stream made of such pieces is the same whoever made them.
struct DeflatedPiece {
  std::string bytes;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool ends_stream = false;  // the whole stream, final block included
};
Result<DeflatedPiece> deflate_piece(std::string_view dictionary, std::string_view piece, int level);

// A buffer held whole in memory as one complete raw deflate stream at `level`, by a
// whole-buffer encoder that is about twice as fast as the streaming one on photo data.
Result<DeflatedPiece> deflate_whole(std::string_view data, int level);

// The compressed pieces in order. Pieces are at least `min_piece` bytes (one piece for a
// smaller buffer); there are at most `threads` of them, compressed at once.
Result<std::vector<std::string>> deflate_in_pieces(std::string_view data, int level,
                                                   unsigned threads,
                                                   size_t min_piece = size_t(1) << 20);

}  // namespace quillmar::zip_export
