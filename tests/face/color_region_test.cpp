// The colour-region reader on generated models of its contract (a mean-colour model, constant
// outputs, a short output), the packing of its output, and the choice between model and
// dominant colour for a chest crop.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "face/color_region_model.h"
#include "processing/detect/color_sampling.h"
#include "support/models.h"

namespace quillmar::face {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<LockedSession> session(const std::string& file) {
  const fs::path& d = testing::generated_models_dir();
  auto ready = ort::init_runtime(d / "libonnxruntime.so");
  EXPECT_TRUE(ready) << ready.error().chain();
  const fs::path model = fs::exists(d / file) ? d / file : d / "variants" / file;
  auto s = ort::Session::create(model);
  EXPECT_TRUE(s) << s.error().chain();
  return s ? std::make_unique<LockedSession>(std::move(*s)) : nullptr;
}

image::RgbPixels solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (size_t i = 0; i < px.data.size(); i += 3)
    px.data[i] = r, px.data[i + 1] = g, px.data[i + 2] = b;
  return px;
}

TEST(ColorRegion, PacksValuesFourToSix) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> out;
    uint32_t color;
  };
  for (const Case& c : {Case{{9, 9, 9, 9, 1.2f, -0.1f, 0.5f}, 0xFF0080},
                        Case{{0, 0, 0, 0, nan, 0.5f, 1.0f}, 0x0080FF},
                        Case{{0, 0, 0, 0, 0.5f, 0.25f, 1.0f / 255}, 0x804001},
                        Case{{0, 0, 0, 0, 0, 0, 0, 7}, 0x000000}})
    EXPECT_EQ(pack_color_region_output(c.out), c.color) << c.out[4];
}

TEST(ColorRegion, ReadsTheModelsOutput) {
  // The mean-colour model gives back a uniform crop's colour through resize and normalisation.
  auto mean = session("color_region_v0.onnx");
  ASSERT_TRUE(mean);
  for (auto [r, g, b] : {std::array<uint8_t, 3>{100, 150, 200}, {255, 0, 128}, {3, 3, 3}}) {
    auto color = read_color_region(*mean, solid(37, 90, r, g, b));
    ASSERT_TRUE(color) << color.error().chain();
    EXPECT_EQ(*color, (uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
  }
  auto constant = session("color_region_const.onnx");
  ASSERT_TRUE(constant);
  EXPECT_EQ(read_color_region(*constant, solid(8, 8, 0, 0, 0)).value_or(0), 0xFF0080u);

  auto short_out = session("color_region_short.onnx");
  ASSERT_TRUE(short_out);
  auto failed = read_color_region(*short_out, solid(8, 8, 0, 0, 0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outermost(), "color_region_model: output too short (6)");
}

TEST(ColorRegion, SmallCropsAndFailuresFallBackToTheDominantColour) {
  auto constant = session("color_region_const.onnx");
  auto short_out = session("color_region_short.onnx");
  ASSERT_TRUE(constant && short_out);
  struct Case {
    const char* name;
    uint32_t w, h;
    LockedSession* model;
    std::optional<uint32_t> color;
  };
  // A red crop: the histogram answers 0xF80808, the constant model 0xFF0080.
  for (const Case& c : {Case{"8 x 8 uses the model", 8, 8, constant.get(), 0xFF0080},
                        Case{"7 wide never does", 7, 8, constant.get(), 0xF80808},
                        Case{"7 high never does", 8, 7, constant.get(), 0xF80808},
                        Case{"model off", 30, 30, nullptr, 0xF80808},
                        Case{"failing model", 30, 30, short_out.get(), 0xF80808}}) {
    EXPECT_EQ(processing::chest_crop_color(solid(c.w, c.h, 255, 0, 0), c.model), c.color) << c.name;
  }
  // Skin alone has no colour, with or without the fallback.
  EXPECT_EQ(processing::chest_crop_color(solid(5, 5, 200, 160, 150), constant.get()), std::nullopt);
}

}  // namespace
}  // namespace quillmar::face
