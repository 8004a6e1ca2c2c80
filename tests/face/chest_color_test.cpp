// The chest crop below a face on a coordinate-coded image, and the colour sample row on a real
// database (its links to detections and categories).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "face/local/pipeline.h"
#include "support/test_db.h"

namespace quillmar::face {
namespace {

// Pixel (x, y) holds red x, green y, blue 7, so a crop shows where it was cut from.
image::RgbPixels coded_image(uint32_t w, uint32_t h) {
  // The coding is unambiguous up to 256 columns and rows, beyond which the byte casts wrap. The
  // images here are 100 x 200.
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px.data[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7;
    }
  return px;
}

// The crop starts at the lower edge of the face, is two face widths wide around the face's centre
// and three face heights tall, then is clipped to the image. For "centred" the centre is 0.5, so
// columns run from 0.3 to 0.7, or 30 to 70, and rows from 0.2 to 0.5 of 200, or 40 to 100.
TEST(ChestRegion, GeometryTable) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float x, y, w, h;
    // When this is false no crop is expected, and the four numbers after it are not looked at.
    bool some;
    // Top left corner and size of the crop in pixels. At the left edge the span -0.1 to 0.3 loses
    // its negative part, which leaves 30 columns from column 0.
    uint32_t col, row, width, height;
  };
  // On a 100 x 200 image.
  const Case cases[] = {
      {"centred", 0.4f, 0.1f, 0.2f, 0.1f, true, 30, 40, 40, 60},
      {"left edge: 1.5 face widths", 0.0f, 0.1f, 0.2f, 0.1f, true, 0, 40, 30, 60},
      {"right edge: clipped at the last column", 0.8f, 0.1f, 0.2f, 0.1f, true, 70, 40, 30, 60},
      {"near the bottom: clipped at the last row", 0.4f, 0.8f, 0.2f, 0.1f, true, 30, 180, 40, 20},
      {"fractional pixels truncate", 0.405f, 0.1025f, 0.2f, 0.1f, true, 30, 40, 40, 60},
      {"face at the bottom edge", 0.4f, 0.9f, 0.2f, 0.1f, false, 0, 0, 0, 0},
      {"zero height", 0.4f, 0.1f, 0.2f, 0.0f, false, 0, 0, 0, 0},
      {"zero width", 0.4f, 0.1f, 0.0f, 0.1f, false, 0, 0, 0, 0},
      {"negative width", 0.4f, 0.1f, -0.2f, 0.1f, false, 0, 0, 0, 0},
      {"beyond the right side", 1.6f, 0.1f, 0.2f, 0.1f, false, 0, 0, 0, 0},
      {"NaN x", nan, 0.1f, 0.2f, 0.1f, false, 0, 0, 0, 0},
      {"NaN h", 0.4f, 0.1f, 0.2f, nan, false, 0, 0, 0, 0},
      {"infinite width spans every column", 0.4f, 0.1f, inf, 0.1f, true, 0, 40, 100, 60},
      {"chest above the image", 0.4f, -0.5f, 0.2f, 0.1f, false, 0, 0, 0, 0},
  };
  const image::RgbPixels img = coded_image(100, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto crop = chest_region_below_face(img, c.x, c.y, c.w, c.h);
    // Checked for the empty cases too, so a NaN or a size of zero has to yield no crop at all
    // rather than an empty one.
    ASSERT_EQ(crop.has_value(), c.some);
    if (!crop) continue;
    EXPECT_EQ(crop->width, c.width);
    EXPECT_EQ(crop->height, c.height);
    // Rows are packed without padding, which is what makes the last three bytes the bottom right
    // pixel.
    ASSERT_EQ(crop->data.size(), size_t(c.width) * c.height * 3);
    // First and last pixel come from the region's corners.
    EXPECT_EQ(crop->data[0], c.col);
    EXPECT_EQ(crop->data[1], c.row);
    const uint8_t* last = &crop->data[crop->data.size() - 3];
    // The far edge is exclusive: for "centred" the last column is 30 + 40 - 1 = 69 and the last
    // row 40 + 60 - 1 = 99.
    EXPECT_EQ(last[0], c.col + c.width - 1);
    EXPECT_EQ(last[1], c.row + c.height - 1);
    EXPECT_EQ(last[2], 7);
  }
}

TEST(ChestRegion, EmptyImageAndShortBufferGiveNothing) {
  EXPECT_FALSE(chest_region_below_face(image::RgbPixels{}, 0.4f, 0.1f, 0.2f, 0.1f));
  image::RgbPixels short_buffer = coded_image(100, 200);
  short_buffer.data.resize(100 * 50 * 3);  // claims 200 rows, holds 50
  // The chest would cover rows 40 to 99 here, and the data ends after row 49.
  EXPECT_FALSE(chest_region_below_face(short_buffer, 0.4f, 0.1f, 0.2f, 0.1f));
}

// The rows have fixed ids that the tests refer to: categories 5 and 6, and detection 40. A new
// fixture object with its own TestDb is built per test, so the ids can be inserted again.
class ColorSample : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents go in before the rows that point at them, because foreign keys are enforced.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Reds'), (6, 1, 'Blues');
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/p.jpg');
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding)
  VALUES (40, 1, 0, 0, 1, 1, x'00');
)SQL");
  }
  void exec(const std::string& sql) {
    auto r = db.pool().writer()->exec(sql);
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(r) << r.error().chain();
  }
  // Flattens a sample to one line of text, in insertion order. A null link is spelled NULL, and of
  // sampled_at only its presence is shown, as 1, because the time itself varies.
  std::vector<std::string> rows() {
    auto r = db.pool().writer()->query_all(
        "SELECT category_id, color_rgb, coalesce(face_detection_id, 'NULL'), source, "
        "sampled_at IS NOT NULL FROM category_color_samples ORDER BY id",
        [](db::Statement& s) {
          return std::to_string(s.int64(0)) + " " + std::to_string(s.int64(1)) + " " + s.text(2) +
                 " " + s.text(3) + " " + std::to_string(s.int64(4));
        });
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded here
    // and an empty list handed back.
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
  }
  testing::TestDb db;
};

TEST_F(ColorSample, InsertsBothSourcesAndFollowsItsLinks) {
  {
    // The block gives up this writer before rows() and exec() ask the pool for one again.
    auto w = db.pool().writer();
    ASSERT_TRUE(insert_category_color_sample(*w, 5, 0xF80808, std::nullopt, "auto_approved"));
    ASSERT_TRUE(insert_category_color_sample(*w, 6, 0x0808F8, 40, "confirmed"));
  }
  // Colours are stored as plain integers: 0xF80808 is 248 * 65536 + 8 * 256 + 8 = 16254984, and
  // 0x0808F8 is 526584.
  EXPECT_EQ(rows(), (std::vector<std::string>{"5 16254984 NULL auto_approved 1",
                                              "6 526584 40 confirmed 1"}));
  // A deleted detection leaves its sample; a deleted category takes its samples along.
  exec("DELETE FROM face_detections WHERE id = 40");
  EXPECT_EQ(rows(), (std::vector<std::string>{"5 16254984 NULL auto_approved 1",
                                              "6 526584 NULL confirmed 1"}));
  exec("DELETE FROM categories WHERE id = 5");
  EXPECT_EQ(rows(), (std::vector<std::string>{"6 526584 NULL confirmed 1"}));
}

TEST_F(ColorSample, UnknownCategoryIsTheDatabaseError) {
  auto w = db.pool().writer();
  // No category 99 exists. The insert does not test for that itself in its result; the
  // constraint's own message has to reach the caller through the error chain.
  auto r = insert_category_color_sample(*w, 99, 0x123456, std::nullopt, "auto_approved");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("FOREIGN KEY"), std::string::npos) << r.error().chain();
}

}  // namespace
}  // namespace quillmar::face
