/*
 * Draws test faces straight into an RGB buffer and encodes them as JPEG, then sets up the models
 * and the engine that look at them. The model folder is made of links into the generated set, and
 * the engine finds it through an environment variable. Failures surface as exceptions.
 */
#include "support/face_photos.h"

#include <cstdlib>
#include <stdexcept>

#include "image/image.h"
#include "support/models.h"

namespace quillmar::testing {

std::string face_jpeg(const std::vector<FaceCell>& cells) {
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  // A cell must start at 608 or less in both directions, since the writes below are not
  // bounds-checked.
  for (const FaceCell& cell : cells)
    for (uint32_t y = cell.y; y < cell.y + 32; ++y)
      for (uint32_t x = cell.x; x < cell.x + 32; ++x) {
        // Eight columns of 4 pixels: pattern 1 starts with 200, since (0 + 1) % 2 is 1, pattern 2
        // starts with 255, and pattern 0 stays plain.
        const bool stripe = cell.pattern && ((x - cell.x) * 8 / 32 + cell.pattern) % 2 == 1;
        for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = stripe ? 200 : 255;
      }
  auto image = image::image_from_rgb8(std::move(px));
  if (!image) throw std::runtime_error(image.error().chain());
  auto jpeg = image::encode_jpeg(*image, 95);
  if (!jpeg) throw std::runtime_error(jpeg.error().chain());
  return *jpeg;
}

std::filesystem::path jersey_reading_models(const std::filesystem::path& folder) {
  const std::filesystem::path m = folder / "models";
  lay_out_models(m, {"libonnxruntime.so", "scrfd_10g_bnkps.onnx", "adaface_ir101_ft_v5.onnx"});
  link_model(m, "variants/yolo_one_box.onnx", "jersey_yolo11n.onnx");
  link_model(m, "variants/parseq_23.onnx", "jersey_parseq_v6.onnx");
  return m;
}

std::shared_ptr<face::LocalEngine> manage_engine(AppHandle& app,
                                                 const std::filesystem::path& models) {
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  // The variable is process-wide, so it is set just for the load and cleared before the result is
  // checked, also when loading failed.
  auto engine = face::LocalEngine::load(app);
  ::unsetenv("QUILLMAR_MODELS_DIR");
  if (!engine) throw std::runtime_error(engine.error().display());
  app.manage(*engine);
  return *engine;
}

}  // namespace quillmar::testing
