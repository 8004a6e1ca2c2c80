/*
 * Tests the face analysis from its parts up to whole photos. Hand-made detector heads go through
 * decoding, landmarks through the similarity fit and the crop, and jersey reads through the window
 * below a face. The last group draws bright squares on black photos, encodes them as JPEG and
 * analyses them with an engine on generated models that see such squares as faces, so the expected
 * positions follow from simple arithmetic.
 */
#include "face/local/pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "face/cosine.h"
#include "face/local/aligner.h"
#include "face/local/detector.h"
#include "platform/process.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace quillmar::face {
namespace {

namespace fs = std::filesystem;
using testing::link_model;
using testing::TempDir;

// ---- letterbox and decoding of raw heads

TEST(Detector, LetterboxGeometry) {
  struct Case {
    uint32_t w, h;
    float scale;
    uint32_t new_w, new_h;
  };
  // The scale is the smaller of 640 / w and 640 / h: 1280 x 960 gives min(0.5, 0.667) = 0.5, hence
  // 640 x 480. Small photos are enlarged. For 1 x 700 the width becomes 0.914, which is cut to 0
  // and not rounded to 1.
  for (const Case& c : {Case{640, 640, 1.0f, 640, 640}, Case{1280, 960, 0.5f, 640, 480},
                        Case{960, 1280, 0.5f, 480, 640}, Case{320, 240, 2.0f, 640, 480},
                        Case{1, 700, 640.0f / 700.0f, 0, 640}}) {
    Letterbox l = letterbox_geometry(c.w, c.h);
    EXPECT_FLOAT_EQ(l.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(l.new_w, c.new_w) << c.w << "x" << c.h;
    EXPECT_EQ(l.new_h, c.new_h) << c.w << "x" << c.h;
  }
}

// Nine zero heads of the real layout; `put` places a candidate at an anchor of a stride.
struct Heads {
  // Ordered by head, then stride: 0 to 2 are scores, 3 to 5 boxes, 6 to 8 landmarks. The tests
  // below index and erase by these positions.
  std::vector<ort::FloatTensor> t;
  Heads() {
    for (const char* head : {"score", "bbox", "kps"})
      for (int s : {8, 16, 32}) {
        // Two anchors share each grid cell: 2 x 80 x 80 = 12800 at stride 8, then 3200 and 800.
        int64_t anchors = 2 * (640 / s) * (640 / s);
        int64_t d = head[0] == 's' ? 1 : head[0] == 'b' ? 4 : 10;
        t.push_back({fmt::format("{}_{}", head, s),
                     {1, anchors, d},
                     std::vector<float>(size_t(anchors * d), 0.0f)});
      }
  }
  // A box of `cells` x `cells` stride units whose top-left is the anchor point.
  void put(int stride, size_t anchor, float score, float cells = 1) {
    // The anchor index is 2 * (row * columns + column), plus 0 or 1 for the two at one point. At
    // stride 8, index 2 * 80 is therefore column 0 of row 1.
    int i = stride == 8 ? 0 : stride == 16 ? 1 : 2;
    t[i].values[anchor] = score;
    float* box = &t[3 + i].values[4 * anchor];
    // Distances from the anchor point to left, top, right and bottom, in strides. Landmarks stay
    // zero, so all five fall on the anchor point itself.
    box[0] = 0, box[1] = 0, box[2] = cells, box[3] = cells;
  }
};

TEST(Detector, ThresholdSuppressionCapAndTieOrder) {
  {
    Heads h;
    h.put(32, 0, 0.4f);
    // Anchor 10 is the point 5 cells to the right, so the boxes do not touch and only the
    // threshold, which includes 0.4 itself, can drop this one.
    h.put(32, 10, 0.3999f);
    auto faces = decode_detector_outputs(h.t, 640, 640);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 1u);
    EXPECT_FLOAT_EQ((*faces)[0].score, 0.4f);
  }
  {
    // Boxes of 10 x 10 px at stride 8, shifted: IoU 0.4 keeps both, 0.41 drops the lower one.
    // A 2-cell box (16 px) shifted by one cell (8 px) overlaps by half: IoU 1/3.
    Heads h;
    h.put(8, 0, 0.9f, 2);       // (0,0)-(16,16)
    h.put(8, 2, 0.8f, 2);       // point 1: (8,0)-(24,16): IoU 128 / 384 = 1/3
    h.put(8, 2 * 80, 0.7f, 2);  // point (0,1): (0,8)-(16,24): IoU with the first 1/3
    auto faces = decode_detector_outputs(h.t, 640, 640);
    ASSERT_TRUE(faces);
    // The second and third boxes share 8 x 8 px, an IoU of 64 / 448 = 1/7, so no pair reaches the
    // limit.
    EXPECT_EQ(faces->size(), 3u);
  }
  for (auto [height, kept] : {std::pair{80.0f, 2u}, std::pair{78.0f, 1u}}) {
    // A 32 x 32 box inside a 32 x height one at the same point: IoU 1024 / (32 · height),
    // exactly 0.4 at 80 px (both kept) and 0.41 at 78 px (the lower score goes).
    Heads h;
    h.put(32, 0, 0.9f, 1);
    // Anchors 0 and 1 belong to the same grid point, so both boxes start at the same corner.
    h.put(32, 1, 0.8f, 1);
    // t[5] is bbox_32 and 4 + 3 the bottom distance of anchor 1. 80 / 32 = 2.5 and 78 / 32 =
    // 2.4375 are exact as floats, so rounding of the heights does not blur the limit.
    h.t[5].values[4 + 3] = height / 32;
    auto faces = decode_detector_outputs(h.t, 640, 640);
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->size(), kept) << height;
  }
  {
    Heads h;
    // Each k lands on a different grid point (13 * k, at most 377 of 400) with a box one cell
    // wide, so nothing is suppressed and only the cap of 20 cuts the list. Scores run from 0.50 to
    // 0.79, which leaves k = 29 down to 10, that is 0.79 to 0.60.
    for (size_t k = 0; k < 30; ++k) h.put(32, 2 * 13 * k % 800, 0.5f + 0.01f * float(k));
    auto faces = decode_detector_outputs(h.t, 640, 640);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 20u);
    EXPECT_FLOAT_EQ((*faces)[0].score, 0.79f);
    EXPECT_FLOAT_EQ((*faces)[19].score, 0.6f);
  }
  {
    // Equal scores: stride 8 before stride 16; NaN scores are never taken.
    Heads h;
    h.put(16, 2 * 30, 0.6f);
    h.put(8, 2 * 5, 0.6f);
    h.t[0].values[7] = std::numeric_limits<float>::quiet_NaN();
    auto faces = decode_detector_outputs(h.t, 640, 640);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 2u);
    // The width tells which stride a face came from: one cell is 8 px or 16 px on the 640 canvas.
    EXPECT_FLOAT_EQ((*faces)[0].w, 8.0f / 640);
    EXPECT_FLOAT_EQ((*faces)[1].w, 16.0f / 640);
  }
}

TEST(Detector, MapsBackAndClampsEachValue) {
  Heads h;
  h.put(32, 2 * 19, 0.9f, 2);  // point (19, 0): x 608..672 on the canvas, off the right edge
  // A 1280 x 960 photo has scale 0.5, so canvas pixels are doubled on the way back.
  auto faces = decode_detector_outputs(h.t, 1280, 960);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 1u);
  const DetectedFace& f = (*faces)[0];
  // x is 0.95 and the width 0.1, so the box ends at 1.05. Each value is clamped by itself; the box
  // is not trimmed to the photo's edge.
  EXPECT_FLOAT_EQ(f.x, 608.0f * 2 / 1280);
  EXPECT_FLOAT_EQ(f.w, 64.0f * 2 / 1280);
  EXPECT_FLOAT_EQ(f.h, 64.0f * 2 / 960);
  // Landmarks come back in photo pixels, unlike the box, which is in fractions of the photo.
  EXPECT_FLOAT_EQ(f.landmarks[0][0], 608.0f * 2);
}

TEST(Detector, MalformedHeadsAreErrors) {
  auto error_of = [](std::vector<ort::FloatTensor> t) {
    auto r = decode_detector_outputs(t, 640, 640);
    return r ? std::string("(no error)") : r.error().outermost();
  };
  {
    Heads h;
    h.t[8].shape = {1, 800, 7};
    // Values are resized along with the shape, so the last dimension is the only thing wrong with
    // the head.
    h.t[8].values.resize(800 * 7);
    EXPECT_EQ(error_of(h.t), "output kps_32 unexpected last-dim 7 (shape [1, 800, 7])");
  }
  {
    Heads h;
    // A stride is identified by its number of anchors, so the message speaks of bucket 12800 and
    // not of stride 8.
    h.t.erase(h.t.begin() + 6);  // kps_8
    EXPECT_EQ(error_of(h.t), "stride bucket 12800: missing kps head");
  }
  {
    Heads h;
    // Erased from the highest index down, because each removal shifts the heads behind it.
    for (int i : {6, 3, 0}) h.t.erase(h.t.begin() + i);  // everything of stride 8
    EXPECT_EQ(error_of(h.t), "expected 3 distinct stride bucket sizes, got [800, 3200]");
  }
  {
    // A short box head can never be read past: its anchors form their own bucket.
    Heads h;
    h.t[3].values.resize(4 * 100);
    h.t[3].shape = {1, 100, 4};
    EXPECT_EQ(error_of(h.t),
              "expected 3 distinct stride bucket sizes, got [100, 800, 3200, 12800]");
  }
}

// ---- alignment

TEST(Aligner, RobustFitIgnoresOneOutlier) {
  // The points are the template doubled and shifted by (10, 20). The fit maps the photo to the
  // template, so it must undo that: scale 0.5, shift -10 / 2 = -5 and -20 / 2 = -10.
  Landmarks p;
  for (int i = 0; i < 5; ++i)
    p[i] = {FACE_TEMPLATE_112[i][0] * 2 + 10, FACE_TEMPLATE_112[i][1] * 2 + 20};
  Landmarks moved = p;
  // One point far off must not change the result: the other four still determine the same
  // transform.
  moved[4] = {400, -50};
  for (const Landmarks& points : {p, moved}) {
    auto t = fit_similarity(points);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->a, 0.5f, 1e-4);
    EXPECT_NEAR(t->b, 0.0f, 1e-4);
    EXPECT_NEAR(t->tx, -5.0f, 1e-3);
    EXPECT_NEAR(t->ty, -10.0f, 1e-3);
  }
  Landmarks same;
  // Five equal points have no extent, so no scale can be derived and the fit must report an error.
  same.fill({50, 50});
  auto degenerate = fit_similarity(same);
  ASSERT_FALSE(degenerate);
  EXPECT_EQ(degenerate.error().outermost(), "similarity refit on inliers failed");
}

TEST(Aligner, TapsOutsideThePhotoAreBlackAndFocusFollowsDetail) {
  image::RgbPixels white{200, 200, std::vector<uint8_t>(200 * 200 * 3, 255)};
  Landmarks at_corner;  // the template itself, shifted so the crop hangs off the top-left
  for (int i = 0; i < 5; ++i)
    at_corner[i] = {FACE_TEMPLATE_112[i][0] - 56, FACE_TEMPLATE_112[i][1] - 56};
  auto crop = align_face(white, at_corner);
  ASSERT_TRUE(crop);
  EXPECT_EQ((*crop)[0], 0);                        // crop (0,0) = photo (-56,-56)
  // Three bytes per pixel in rows of 112; this is the first byte of the last pixel.
  EXPECT_EQ((*crop)[(111 * 112 + 111) * 3], 255);  // crop (111,111) = photo (55,55)
  // An even grey has no detail and scores exactly zero. The crop above scores high through its
  // edge between black and white.
  EXPECT_EQ(face_focus(std::vector<uint8_t>(112 * 112 * 3, 90)), 0.0);
  EXPECT_GT(face_focus(*crop), 100.0);
}

TEST(Pipeline, AttachWindow) {
  // Binary fractions, so the window's edges are exact: face box (0.5, 0.125, 0.125, 0.125)
  // gives x ∈ [0.40625, 0.71875] and y ∈ [0.25, 0.875] for the read's centre.
  auto read = [](std::string text, double cx, double cy, float confidence) {
    // Cases give the centre of a read, while the struct holds its top-left corner, so half the
    // size of 0.03125 is taken off.
    return PhotoJerseyRead{std::move(text), cx - 0.015625, cy - 0.015625,
                           0.03125,         0.03125,       confidence};
  };
  // A step of 1/128, also exact in binary, to fall just outside an edge. Reads centred exactly on
  // an edge still count.
  const double e = 0.0078125;
  struct Case {
    double cx, cy;
    bool attached;
  };
  for (const Case& c :
       {Case{0.5, 0.5, true}, Case{0.40625, 0.5, true}, Case{0.40625 - e, 0.5, false},
        Case{0.71875, 0.875, true}, Case{0.71875 + e, 0.5, false}, Case{0.5, 0.25, true},
        Case{0.5, 0.25 - e, false}, Case{0.5, 0.875 + e, false}}) {
    auto text = attach_jersey_read({read("7", c.cx, c.cy, 0.9f)}, 0.5f, 0.125f, 0.125f, 0.125f);
    EXPECT_EQ(text.has_value(), c.attached) << c.cx << "," << c.cy;
  }
  // Both centres lie inside the window. The read listed first, which also has the higher
  // confidence, is taken although the other is nearer to the face.
  auto first = attach_jersey_read({read("12", 0.5, 0.5, 0.9f), read("3", 0.5, 0.4, 0.5f)}, 0.5f,
                                  0.125f, 0.125f, 0.125f);
  EXPECT_EQ(first, "12");
}

// ---- the whole analysis on generated models

// A black photo with white squares of `side` px at the given top-left corners.
std::string photo_jpeg(uint32_t w, uint32_t h, std::vector<std::pair<uint32_t, uint32_t>> at,
                       uint32_t side, uint8_t pattern = 0) {
  // Callers must keep each square inside the photo, since the loops below write to the pixel
  // buffer without checking. The size_t casts keep the products out of 32-bit arithmetic.
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3, 0)};
  for (auto [x0, y0] : at)
    for (uint32_t y = y0; y < y0 + side; ++y)
      for (uint32_t x = x0; x < x0 + side; ++x) {
        // Darker stripes in the even (pattern 1) or odd (pattern 2) eighths of the columns
        // make two "faces" tell apart.
        bool stripe = pattern && ((x - x0) * 8 / side + pattern) % 2 == 1;
        // With side 32 an eighth is 4 px: pattern 1 darkens columns 0 to 3, 8 to 11 and so on,
        // pattern 2 the ones between. Pattern 0 leaves the square plain white.
        for (int c = 0; c < 3; ++c) px.data[(size_t(y) * w + x) * 3 + c] = stripe ? 200 : 255;
      }
  auto img = image::image_from_rgb8(std::move(px));
  EXPECT_TRUE(img);
  auto jpeg = image::encode_jpeg(*img, 95);
  EXPECT_TRUE(jpeg);
  return *jpeg;
}

// Builds an engine in the caller's folder, with another detector or recognizer if one is named. It
// returns null after a failed load, so callers assert on the pointer. The colour model is not
// linked, which the loader tolerates.
std::shared_ptr<LocalEngine> engine_with(TempDir& dir, const std::string& detector = "",
                                         const std::string& recognizer = "") {
  fs::path m = dir / "program" / "models";
  for (const char* f : {"libonnxruntime.so", "jersey_yolo11n.onnx", "jersey_parseq_v6.onnx"})
    link_model(m, f);
  // A variant is linked under the standard file name, because the loader looks models up by name.
  link_model(m, detector.empty() ? "scrfd_10g_bnkps.onnx" : detector, "scrfd_10g_bnkps.onnx");
  link_model(m, recognizer.empty() ? "adaface_ir101_ft_v5.onnx" : recognizer,
             "adaface_ir101_ft_v5.onnx");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  AppHandle app(AppPaths{dir / "data", dir / "cache", dir / "program", dir / "tmp"});
  auto engine = LocalEngine::load(app);
  EXPECT_TRUE(engine) << engine.error().display();
  return engine ? *engine : nullptr;
}

TEST(Pipeline, FindsBrightSquaresWhereTheyAre) {
  TempDir dir;
  auto engine = engine_with(dir);
  ASSERT_TRUE(engine);
  // 1280 x 960 at scale 0.5: 64-px squares become grid cells (2, 3) and (12, 7) of stride 32.
  auto r = analyze_faces(*engine, photo_jpeg(1280, 960, {{128, 192}, {768, 448}}, 64), false,
                         std::nullopt);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->face_count, 2u);
  std::vector<std::array<double, 2>> corners;
  for (const auto& f : r->faces) {
    corners.push_back({f.bbox_x, f.bbox_y});
    EXPECT_NEAR(f.bbox_w, 64.0 / 1280, 1e-6);
    EXPECT_NEAR(f.bbox_h, 64.0 / 960, 1e-6);
    EXPECT_GE(f.score, 0.4);
    // A vector's cosine with itself is 1, whatever its length, so the sum of squares below checks
    // separately that embeddings have unit length.
    EXPECT_NEAR(std::sqrt(cosine_similarity(f.embedding, f.embedding)), 1.0, 1e-5);
    float n = 0;
    for (float v : f.embedding) n += v * v;
    EXPECT_NEAR(n, 1.0f, 1e-4);
    EXPECT_TRUE(f.focus.has_value());
    EXPECT_FALSE(f.jersey_text);
  }
  // Sorted by x so that the checks do not depend on the order in which faces are returned.
  std::sort(corners.begin(), corners.end());
  // 128 / 1280 = 0.1 and 192 / 960 = 0.2: positions are fractions of the original photo, not of
  // the canvas.
  EXPECT_NEAR(corners[0][0], 0.1, 1e-6);
  EXPECT_NEAR(corners[0][1], 0.2, 1e-6);
  EXPECT_NEAR(corners[1][0], 0.6, 1e-6);
  EXPECT_NEAR(corners[1][1], 448.0 / 960, 1e-6);
  EXPECT_TRUE(r->jersey_reads.empty());

  auto none = analyze_faces(*engine, photo_jpeg(320, 240, {}, 0), false, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->face_count, 0u);
}

TEST(Pipeline, SameFaceElsewhereEmbedsAlikeAndAnotherFaceDoesNot) {
  TempDir dir;
  auto engine = engine_with(dir);
  ASSERT_TRUE(engine);
  // At 640 x 640 the scale is 1, and corners on multiples of 32 let a 32 px square fill exactly
  // one cell of stride 32, so moving it does not change how it is seen.
  auto one_face = [&](uint32_t x, uint32_t y, uint8_t pattern) {
    auto r =
        analyze_faces(*engine, photo_jpeg(640, 640, {{x, y}}, 32, pattern), true, std::nullopt);
    EXPECT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->face_count, 1u);
    return r->faces.empty() ? std::vector<float>{} : r->faces[0].embedding;
  };
  // a and other share their place and differ only in the stripes, so a low similarity must come
  // from the pixels.
  auto a = one_face(64, 96, 1), b = one_face(320, 480, 1), other = one_face(64, 96, 2);
  EXPECT_GE(cosine_similarity(a, b), 0.99f);
  EXPECT_LT(cosine_similarity(a, other), 0.5f);
}

TEST(Pipeline, StoredOrientationIsAnalysed) {
  TempDir dir;
  auto engine = engine_with(dir);
  ASSERT_TRUE(engine);
  fs::path file = dir / "rotated.jpg";
  testing::write_file(file, photo_jpeg(1280, 960, {{128, 192}}, 64));
  // The # makes exiftool take 6 as the raw number, and -- ends the options before the file name.
  // The test needs exiftool to be installed.
  auto tagged = platform::run_process(
      "exiftool", {"-q", "-overwrite_original", "-Orientation#=6", "--", file.string()});
  ASSERT_TRUE(tagged && tagged->success());
  auto r = analyze_photo_file(*engine, file, true);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->face_count, 1u);
  // The tag is not applied. Orientation 6 asks for a quarter turn clockwise, which would put the
  // square at 704 / 960 = 0.73 across and 0.1 down; the result must match the pixels as stored.
  EXPECT_NEAR(r->faces[0].bbox_x, 0.1, 1e-6);
  EXPECT_NEAR(r->faces[0].bbox_y, 0.2, 1e-6);
}

TEST(Pipeline, BadInputAndBrokenModels) {
  TempDir dir;
  auto engine = engine_with(dir);
  ASSERT_TRUE(engine);
  std::string jpeg = photo_jpeg(640, 480, {{64, 96}}, 32);
  // Cut after 200 bytes, so decoding fails before any model is run.
  auto truncated = analyze_faces(*engine, jpeg.substr(0, 200), true, std::nullopt);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().outermost(), "decoding image");
  auto missing = analyze_photo_file(*engine, dir / "gone.jpg", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "reading " + (dir / "gone.jpg").string());
  // This is the shape whose letterbox width is 0, so an empty resize must still give a result and
  // not an error.
  EXPECT_TRUE(analyze_faces(*engine, photo_jpeg(1, 700, {}, 0), true, std::nullopt));
  EXPECT_TRUE(analyze_faces(*engine, photo_jpeg(1, 1, {}, 0), true, std::nullopt));

  struct Case {
    const char* detector;
    const char* recognizer;
    std::string error;  // empty: the analysis succeeds
    size_t faces;
  };
  const Case cases[] = {
      {"variants/scrfd_lastdim7.onnx", "",
       "output kps_8 unexpected last-dim 7 (shape [1, 12800, 7])", 0},
      {"variants/scrfd_two_buckets.onnx", "",
       "expected 3 distinct stride bucket sizes, got [800, 3200]", 0},
      {"variants/scrfd_no_kps.onnx", "", "stride bucket 12800: missing kps head", 0},
      {"variants/scrfd_int64.onnx", "", "extracting tensor score_8", 0},
      {"", "variants/adaface_1024.onnx", "", 0},
      {"", "variants/adaface_zero.onnx", "", 1},
  };
  for (const Case& c : cases) {
    // Each case needs its own folder, because the variants use the same file names.
    TempDir d;
    auto e = engine_with(d, c.detector, c.recognizer);
    ASSERT_TRUE(e);
    auto r = analyze_faces(*e, jpeg, true, std::nullopt);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.detector;
      EXPECT_EQ(r.error().outermost(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().chain();
    // A recognizer with the wrong output size loses the face but not the analysis: it succeeds
    // with none.
    ASSERT_EQ(r->face_count, c.faces) << c.recognizer;
    if (c.faces) {
      // An all-zero code has length 0 and cannot be scaled to 1; it must stay zero and not turn
      // into NaN.
      EXPECT_EQ(r->faces[0].embedding, std::vector<float>(512, 0.0f));
    }
  }
}

}  // namespace
}  // namespace quillmar::face
