#pragma once
// Photos the generated detector sees faces in: a dark 640 x 640 picture with one bright
// 32-pixel cell on its grid per face. Stripes inside a cell tell faces apart to the generated
// recognizer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "face/local/loader.h"

namespace quillmar::testing {

struct FaceCell {
  uint32_t x = 288, y = 288;  // top-left corner, a multiple of 32
  uint8_t pattern = 1;        // 0: plain bright cell
};

// The JPEG bytes (quality 95) with a face at every cell; no cells gives a photo without one.
std::string face_jpeg(const std::vector<FaceCell>& cells = {FaceCell{}});

// A models folder in `folder` with the generated working set and the jersey pair that reads
// "23" on any picture.
std::filesystem::path jersey_reading_models(const std::filesystem::path& folder);

// Loads the engine from `models` and registers it with `app`; throws when it does not load.
std::shared_ptr<face::LocalEngine> manage_engine(AppHandle& app,
                                                 const std::filesystem::path& models);

}  // namespace quillmar::testing
