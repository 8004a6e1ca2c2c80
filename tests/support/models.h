#pragma once
// The generated test models (scripts/make-test-models) and model folders laid out from them.

#include <filesystem>
#include <initializer_list>
#include <string>

#include "image/image.h"

namespace quillmar::testing {

// <build>/test-models, filled by the ctest fixture; generated here first when a test program
// runs on its own. Holds the working set, libonnxruntime.so and variants/.
const std::filesystem::path& generated_models_dir();

// Links `file` of the generated folder (or variants/<file>) into `folder` under `as`.
void link_model(const std::filesystem::path& folder, const std::string& file,
                const std::string& as = "");

// A folder with links to the named files of the generated set.
void lay_out_models(const std::filesystem::path& folder, std::initializer_list<const char*> files);

// A black 640 x 640 photo with one face of the generated detector (a bright 32-px cell at
// (96, 160) with recognizer stripe pattern 1) and the kit colour (r, g, b) on every row below
// the face.
image::RgbPixels face_over_kit(uint8_t r, uint8_t g, uint8_t b);

}  // namespace quillmar::testing
