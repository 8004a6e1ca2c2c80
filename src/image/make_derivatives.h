#pragma once
// A catalogue asset's thumb and preview from one decode: the preview is fitted from the
// decoded photo, the thumb from the preview-sized image.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "image/preview_maker.h"

namespace quillmar::image {

struct DerivativeTarget {
  std::filesystem::path path;
  uint32_t long_edge = 0;
  uint8_t quality = 80;
};

// Writes the given targets and answers the oriented size of the decoded image. With no
// preview target and an existing preview file, the thumb is made from that file and the
// source is not opened. A preview written before a failing thumb stays on disk.
Made<Size> make_derivatives(const std::filesystem::path& source,
                            const std::optional<std::filesystem::path>& exiftool,
                            const std::optional<DerivativeTarget>& preview,
                            const std::optional<DerivativeTarget>& thumb,
                            const std::optional<std::filesystem::path>& existing_preview);

}  // namespace quillmar::image
