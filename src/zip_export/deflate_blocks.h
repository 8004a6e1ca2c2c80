#pragma once
// Where the blocks of a complete raw deflate stream lie, to the bit: what it takes to turn the
// output of a whole-buffer encoder (which always ends its stream) into the middle part of a
// larger stream.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::zip_export {

struct StreamLayout {
  uint64_t final_header_bit = 0;  // the final block's "last block" flag
  uint64_t end_bit = 0;           // just past the final block's end-of-block code
  uint64_t inflated_size = 0;     // the bytes the stream stands for
};

// Walks every block of `stream` (decoding its codes without keeping the output). A stream
// that breaks the format, refers back before its start or runs past its end is an error.
Result<StreamLayout> stream_layout(std::string_view stream);

// Turns a complete stream standing for `inflated_size` bytes into one that the next part
// continues: the final block is marked not final, and an empty stored block follows it so
// that the part ends on a byte boundary (what a sync flush leaves).
Status make_joinable(std::string& stream, uint64_t inflated_size);

}  // namespace quillmar::zip_export
