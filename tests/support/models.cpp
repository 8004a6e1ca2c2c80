/*
 * Provides the generated models and builds folders of symlinks to them, so that tests can arrange
 * model sets without copying files. The first request for the generated folder fills it if needed,
 * and the linking functions go through that request. The photo built here matches what those
 * models react to.
 */
#include "support/models.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/process.h"

namespace quillmar::testing {

namespace fs = std::filesystem;

const fs::path& generated_models_dir() {
  static const fs::path dir = fs::path(QUILLMAR_BINARY_DIR) / "test-models";
  static std::once_flag once;
  // Runs the script at most once per process; threads that arrive meanwhile wait for it.
  std::call_once(once, [] {
    // These two files stand for the whole set: when both exist, the script is skipped.
    if (fs::exists(dir / "costed" / "adaface_ir101_ft_v5.onnx") &&
        fs::exists(dir / "libonnxruntime.so"))
      return;
    auto run = platform::run_process(std::string(QUILLMAR_SOURCE_DIR) + "/scripts/make-test-models",
                                     {dir.string()});
    if (!run || !run->success()) {
      std::fprintf(stderr, "make-test-models failed: %s\n",
                   run ? run->stderr_text.c_str() : run.error().chain().c_str());
      // Ends the whole test program, as no model folder can be laid out without the set.
      std::abort();
    }
  });
  return dir;
}

void link_model(const fs::path& folder, const std::string& file, const std::string& as) {
  fs::path source = generated_models_dir() / file;
  fs::create_directories(folder);
  // Without `as`, "variants/a.onnx" is linked as plain "a.onnx". Throws if the name is already
  // taken in the folder.
  fs::create_symlink(source, folder / (as.empty() ? source.filename().string() : as));
}

void lay_out_models(const fs::path& folder, std::initializer_list<const char*> files) {
  fs::create_directories(folder);
  for (const char* f : files) link_model(folder, f);
}

image::RgbPixels face_over_kit(uint8_t r, uint8_t g, uint8_t b) {
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  // Starts at the first byte of row 192, just under the face cell, and runs to the last row.
  for (size_t i = size_t(192) * 640 * 3; i < px.data.size(); i += 3)
    px.data[i] = r, px.data[i + 1] = g, px.data[i + 2] = b;
  for (uint32_t y = 160; y < 192; ++y)
    for (uint32_t x = 96; x < 128; ++x) {
      // The same stripes face_jpeg draws for pattern 1: columns 96 to 99 get 200, 100 to 103 get
      // 255, and so on.
      const bool stripe = ((x - 96) * 8 / 32 + 1) % 2 == 1;
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = stripe ? 200 : 255;
    }
  return px;
}

}  // namespace quillmar::testing
