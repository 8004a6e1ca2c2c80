#pragma once
// The size an image gets when it is fitted to a long edge.

#include <cstdint>

namespace quillmar::image {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size of a W x H image fitted within `long_edge`: unchanged when it already fits (no
// enlargement), otherwise scaled with the aspect kept, each side rounded half away from zero
// and never below 1.
Size fit_size(Size source, uint32_t long_edge);

}  // namespace quillmar::image
