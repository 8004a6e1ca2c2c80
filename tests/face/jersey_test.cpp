// Jersey numbers: the detector's decoding, the reader's decoding and crops, the clean-up of
// reads, the sidecar's answer and runs (fake scripts and our real Tesseract sidecar), and the
// headshot read on a generated jersey pair.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "face/local/jersey_detector.h"
#include "face/local/jersey_reader.h"
#include "face/local/pipeline.h"
#include "face/local/vision_ocr.h"
#include "face/ocr.h"
#include "platform/process.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace quillmar::face {
namespace {

namespace fs = std::filesystem;
using testing::link_model;
using testing::TempDir;

// A (1, 5, N) detector output from boxes given as (x1, y1, x2, y2, score) in letterbox pixels.
ort::FloatTensor yolo_output(const std::vector<std::array<float, 5>>& boxes) {
  const size_t n = boxes.size();
  ort::FloatTensor t{"output", {1, 5, int64_t(n)}, std::vector<float>(5 * n)};
  for (size_t l = 0; l < n; ++l) {
    const auto& b = boxes[l];
    t.values[l] = (b[0] + b[2]) / 2;
    t.values[n + l] = (b[1] + b[3]) / 2;
    t.values[2 * n + l] = b[2] - b[0];
    t.values[3 * n + l] = b[3] - b[1];
    t.values[4 * n + l] = b[4];
  }
  return t;
}

TEST(JerseyDetector, LetterboxCentresThePhoto) {
  const JerseyLetterbox l = jersey_letterbox(1000, 600);
  EXPECT_FLOAT_EQ(l.scale, 0.64f);
  EXPECT_EQ(l.new_w, 640u);
  EXPECT_EQ(l.new_h, 384u);
  EXPECT_EQ(l.pad_x, 0u);
  EXPECT_EQ(l.pad_y, 128u);
  const JerseyLetterbox tall = jersey_letterbox(8, 9);
  EXPECT_EQ(tall.new_h, 640u);
  EXPECT_EQ(tall.pad_x, (640u - tall.new_w) / 2);
}

TEST(JerseyDetector, ThresholdSizeAndEdgeFilters) {
  // A 640 x 640 image maps letterbox pixels one to one.
  struct Case {
    const char* what;
    std::array<float, 5> box;
    JerseyOcrParams params;
    bool kept;
  };
  const Case cases[] = {
      {"score exactly at the threshold",
       {100, 100, 200, 200, 0.3f},
       FULL_IMAGE_JERSEY_PARAMS,
       true},
      {"score just under", {100, 100, 200, 200, 0.2999f}, FULL_IMAGE_JERSEY_PARAMS, false},
      {"left edge on the margin", {18.0f, 100, 200, 200, 0.9f}, FULL_IMAGE_JERSEY_PARAMS, false},
      {"left edge past the margin", {18.5f, 100, 200, 200, 0.9f}, FULL_IMAGE_JERSEY_PARAMS, true},
      {"bottom edge on the margin", {100, 100, 200, 622, 0.9f}, FULL_IMAGE_JERSEY_PARAMS, false},
      {"touching the edge, headshot", {0, 0, 100, 100, 0.9f}, HEADSHOT_JERSEY_PARAMS, true},
      {"3.9 px wide", {100, 100, 103.9f, 200, 0.99f}, FULL_IMAGE_JERSEY_PARAMS, false},
      {"4 px wide", {100, 100, 104, 200, 0.99f}, FULL_IMAGE_JERSEY_PARAMS, true},
      {"clamped to 3 px on the border", {637, 100, 700, 200, 0.9f}, HEADSHOT_JERSEY_PARAMS, false},
      {"NaN score", {100, 100, 200, 200, std::nanf("")}, HEADSHOT_JERSEY_PARAMS, false},
  };
  for (const Case& c : cases) {
    auto boxes = decode_jersey_detections(yolo_output({c.box}), 640, 640, c.params);
    ASSERT_TRUE(boxes) << c.what;
    EXPECT_EQ(boxes->size(), c.kept ? 1u : 0u) << c.what;
  }
  // A box over the letterbox border is clamped to the image before it is measured.
  auto clamped = decode_jersey_detections(yolo_output({{600, 50, 700, 150, 0.9f}}), 640, 640,
                                          HEADSHOT_JERSEY_PARAMS);
  ASSERT_TRUE(clamped);
  ASSERT_EQ(clamped->size(), 1u);
  EXPECT_FLOAT_EQ((*clamped)[0].x2, 640.0f);
}

TEST(JerseyDetector, SuppressionAndBackMapping) {
  // IoU exactly 0.5 keeps both (the second covers the upper half of the first); 0.51 keeps
  // only the higher score.
  for (auto [bottom, kept] : {std::pair{150.0f, 2u}, std::pair{151.0f, 1u}}) {
    auto boxes = decode_jersey_detections(
        yolo_output({{100, 100, 200, 200, 0.8f}, {100, 100, 200, bottom, 0.9f}}), 640, 640,
        HEADSHOT_JERSEY_PARAMS);
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), kept) << bottom;
    EXPECT_FLOAT_EQ((*boxes)[0].score, 0.9f);
  }
  // A larger overlap keeps the higher score; equal scores keep the earlier candidate.
  auto one = decode_jersey_detections(
      yolo_output({{100, 100, 200, 200, 0.7f}, {130, 100, 230, 200, 0.7f}}), 640, 640,
      HEADSHOT_JERSEY_PARAMS);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_FLOAT_EQ((*one)[0].x1, 100.0f);

  // 1000 x 600: scale 0.64, pad_y 128.
  auto mapped = decode_jersey_detections(yolo_output({{64, 192, 128, 256, 0.9f}}), 1000, 600,
                                         FULL_IMAGE_JERSEY_PARAMS);
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->size(), 1u);
  EXPECT_FLOAT_EQ((*mapped)[0].x1, 100.0f);
  EXPECT_FLOAT_EQ((*mapped)[0].y1, 100.0f);
  EXPECT_FLOAT_EQ((*mapped)[0].x2, 200.0f);
  EXPECT_FLOAT_EQ((*mapped)[0].y2, 200.0f);
}

TEST(JerseyDetector, OutputShapes) {
  ort::FloatTensor multi{"output", {1, 84, 300}, std::vector<float>(84 * 300)};
  auto bad = decode_jersey_detections(multi, 640, 640, FULL_IMAGE_JERSEY_PARAMS);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "unexpected YOLO output shape [1, 84, 300] (want (1, 5, N))");
  ort::FloatTensor empty{"output", {1, 5, 0}, {}};
  auto none = decode_jersey_detections(empty, 640, 640, FULL_IMAGE_JERSEY_PARAMS);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Values that do not fill the stated shape are refused before any index.
  ort::FloatTensor short_values{"output", {1, 5, 4}, std::vector<float>(12)};
  EXPECT_FALSE(decode_jersey_detections(short_values, 640, 640, FULL_IMAGE_JERSEY_PARAMS));
}

// Logits whose softmax gives each listed class the probability p: its logit is
// ln((V - 1) p / (1 - p)), every other class 0. Class 0 (end) follows.
ort::FloatTensor logits_for(const std::vector<std::pair<int, float>>& chars, int64_t v = 11,
                            int64_t length = 8) {
  ort::FloatTensor t{"logits", {1, length, v}, std::vector<float>(size_t(length * v), 0.0f)};
  size_t pos = 0;
  for (auto [cls, p] : chars) t.values[pos++ * v + cls] = std::log(float(v - 1) * p / (1 - p));
  if (pos < size_t(length)) t.values[pos * v + 0] = 20;
  return t;
}

TEST(JerseyReader, DecodeAndAccept) {
  struct Case {
    const char* what;
    ort::FloatTensor logits;
    std::string text;
    bool full, headshot;
  };
  Case cases[] = {
      {"0.95 and 0.80", logits_for({{3, 0.95f}, {4, 0.80f}}), "23", true, true},
      {"0.90 and 0.70", logits_for({{3, 0.90f}, {4, 0.70f}}), "23", false, true},
      {"one digit at 0.71", logits_for({{9, 0.71f}}), "8", false, true},
      {"one digit at 0.69", logits_for({{9, 0.69f}}), "8", false, false},
      {"three digits", logits_for({{2, 0.99f}, {3, 0.99f}, {4, 0.99f}}), "123", false, false},
      {"end class first", logits_for({}), "", false, false},
      {"class above 10 ends", logits_for({{5, 0.99f}, {12, 0.99f}}, 13), "4", true, true},
  };
  for (Case& c : cases) {
    auto d = decode_logits(c.logits);
    ASSERT_TRUE(d) << c.what;
    EXPECT_EQ(d->text, c.text) << c.what;
    EXPECT_EQ(accept_decoded(*d, FULL_IMAGE_JERSEY_PARAMS), c.full) << c.what;
    EXPECT_EQ(accept_decoded(*d, HEADSHOT_JERSEY_PARAMS), c.headshot) << c.what;
  }
  // Ties go to the lowest class; NaN logits never win; a reader with fewer than 11 classes
  // still decodes the digits it has.
  ort::FloatTensor tie{"logits", {1, 2, 11}, std::vector<float>(22, 0.0f)};
  tie.values[2] = tie.values[5] = 5;
  tie.values[11] = 5;
  EXPECT_EQ(decode_logits(tie)->text, "1");
  ort::FloatTensor nan{"logits", {1, 2, 11}, std::vector<float>(22, std::nanf(""))};
  nan.values[4] = 1;
  auto nan_read = decode_logits(nan);
  ASSERT_TRUE(nan_read);
  EXPECT_EQ(nan_read->text, "3");
  EXPECT_EQ(decode_logits(logits_for({{2, 0.99f}}, 5))->text, "1");

  ort::FloatTensor flat{"logits", {26, 11}, std::vector<float>(26 * 11)};
  auto bad = decode_logits(flat);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "unexpected PARSeq output shape [26, 11] (want (1, L, V))");
}

TEST(JerseyReader, CentreBandAndCrops) {
  const JerseyBox at_fifth{190, 100, 210, 150, 0.9f};  // centre at 0.2 of 1000
  EXPECT_FALSE(in_centre_band(at_fifth, 1000));
  EXPECT_TRUE(in_centre_band({240, 100, 260, 150, 0.9f}, 1000));  // 0.25: inside
  EXPECT_TRUE(in_centre_band({740, 100, 760, 150, 0.9f}, 1000));  // 0.75: inside

  struct Case {
    JerseyBox box;
    std::optional<std::array<uint32_t, 4>> rect;
  };
  const Case cases[] = {
      {{100, 100, 200, 150, 1}, std::array<uint32_t, 4>{80, 90, 220, 160}},
      {{100, 100, 105, 150, 1}, std::nullopt},  // 5 px wide: 7 after widening
      {{2, 3, 52, 43, 1}, std::array<uint32_t, 4>{0, 0, 62, 51}},
      {{600, 300, 640, 400, 1}, std::array<uint32_t, 4>{592, 280, 640, 400}},
  };
  for (const Case& c : cases) {
    auto r = jersey_crop_rect(c.box, 640, 400);
    ASSERT_EQ(r.has_value(), c.rect.has_value()) << c.box.x1;
    if (r) {
      EXPECT_EQ((std::array<uint32_t, 4>{r->left, r->top, r->right, r->bottom}), *c.rect);
    }
  }
}

TEST(JerseyReads, Dedupe) {
  auto read = [](const char* text, float conf, float cx, float cy) {
    return JerseyRead{text, conf, cx - 0.01f, cy - 0.01f, 0.02f, 0.02f};
  };
  struct Case {
    const char* what;
    std::vector<JerseyRead> in;
    std::vector<std::string> kept;  // text@confidence
  };
  const Case cases[] = {
      {"same number 0.05 apart",
       {read("7", 0.8f, 0.5f, 0.5f), read("7", 0.9f, 0.55f, 0.5f)},
       {"7@0.9"}},
      {"same number 0.15 apart",
       {read("7", 0.8f, 0.5f, 0.5f), read("7", 0.9f, 0.65f, 0.5f)},
       {"7@0.9", "7@0.8"}},
      {"other digits, same place",
       {read("7", 0.8f, 0.5f, 0.5f), read("17", 0.9f, 0.5f, 0.5f)},
       {"17@0.9", "7@0.8"}},
      {"ties keep input order",
       {read("3", 0.8f, 0.1f, 0.1f), read("4", 0.8f, 0.9f, 0.9f)},
       {"3@0.8", "4@0.8"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : dedupe_jersey_reads(c.in))
      got.push_back(fmt::format("{}@{:.1f}", r.text, r.confidence));
    EXPECT_EQ(got, c.kept) << c.what;
  }
}

TEST(VisionOcr, ParsesBothFormsAndRefusesBadAnswers) {
  auto r = parse_vision_result(
      R"({"persons": [], "observations": [{"text": "23", "confidence": 0.9, "x": 0.1,)"
      R"( "y": 0.2, "width": 0.1, "height": 0.1, "font": "bold"}], "engine": "tess"})");
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->observations.size(), 1u);
  EXPECT_EQ(r->observations[0].text, "23");
  auto array_form = parse_vision_result(R"([[[0.1, 0.2, 0.3, 0.4]], [["5", 1, 0, 0, 0.1, 0.1]]])");
  ASSERT_TRUE(array_form) << array_form.error().chain();
  EXPECT_DOUBLE_EQ(array_form->persons[0].height, 0.4);
  EXPECT_FALSE(parse_vision_result("{\"persons\": []"));
  EXPECT_FALSE(parse_vision_result(R"({"persons": []})"));
  EXPECT_FALSE(parse_vision_result(R"({"persons": [], "observations": []} x)"));
  EXPECT_FALSE(parse_vision_result(R"({"persons": [], "observations": [{"text": 23}]})"));
}

TEST(VisionOcr, AcceptsShortDigitTextInsidePeople) {
  auto obs = [](const char* text, double cx, double y, double h = 0.1) {
    return VisionTextObservation{text, 0.8f, cx - 0.01, y, 0.02, h};
  };
  VisionResult no_people;
  no_people.observations = {obs(" 23 ", 0.5, 0.5), obs("23a", 0.5, 0.5), obs("1234", 0.5, 0.5),
                            obs("", 0.5, 0.5),     obs("123", 0.5, 0.5), obs("7", 0.5, 0.9, 0.2)};
  auto accepted = accept_vision_observations(no_people);
  ASSERT_EQ(accepted.size(), 3u);
  EXPECT_EQ(accepted[0].text, "23");
  EXPECT_FLOAT_EQ(accepted[0].y, 0.4f);  // 1 - 0.5 - 0.1
  EXPECT_EQ(accepted[1].text, "123");
  EXPECT_EQ(accepted[2].text, "7");
  EXPECT_FLOAT_EQ(accepted[2].y, 0.0f);  // 1 - 0.9 - 0.2 clamped

  // One person spanning x 0.3..0.58 and, from the top, y 0.2..0.8.
  VisionResult person;
  person.persons = {{0.3, 0.2, 0.28, 0.6}};
  person.observations = {obs("10", 0.62, 0.45), obs("11", 0.64, 0.45), obs("12", 0.45, 0.92)};
  std::vector<std::string> texts;
  for (const auto& r : accept_vision_observations(person)) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"10"}));
}

// ---- the sidecar as a child program

void write_script(const fs::path& path, const std::string& body) {
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

fs::path sidecar_in(TempDir& dir) {
  return dir / "program" / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
}

TEST(VisionOcr, SidecarRuns) {
  TempDir dir;
  const fs::path sidecar = sidecar_in(dir);
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"canned answer",
       R"(echo '{"persons":[],"observations":[{"text":"9","confidence":0.5,"x":0,"y":0,"width":0.1,"height":0.1}]}')",
       std::nullopt},
      {"exit 1", "echo '  no data here ' >&2; exit 1", "vision_ocr exit 1: no data here"},
      {"bad JSON", "echo 'not json'", "parsing vision_ocr JSON"},
      {"hangs", "exec sleep 30", "vision_ocr exit killed after 300 ms: "},
      // One OCR thread per run, whatever the program's own environment holds.
      {"thread limit", "echo \"threads=$OMP_THREAD_LIMIT\" >&2; exit 1",
       "vision_ocr exit 1: threads=1"},
  };
  ::setenv(kOcrThreadLimitVariable, "8", 1);
  for (const Case& c : cases) {
    write_script(sidecar, c.script);
    auto r = run_vision_ocr_sidecar(sidecar, "photo.jpg", std::chrono::milliseconds(300));
    EXPECT_EQ(r.has_value(), !c.error) << c.what;
    if (!r && c.error) {
      EXPECT_EQ(r.error().outermost(), *c.error) << c.what;
    }
  }
  ::unsetenv(kOcrThreadLimitVariable);
  auto missing = run_vision_ocr_sidecar(dir / "none", "photo.jpg", std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(),
            "vision_ocr sidecar not found at " + (dir / "none").string());

  // The photo path reaches the sidecar absolute, as its only argument.
  write_script(sidecar, "printf '%s|%s' \"$#\" \"$1\" >&2; exit 3");
  auto args = run_vision_ocr_sidecar(sidecar, "-photo.jpg", std::chrono::seconds(5));
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().outermost(),
            "vision_ocr exit 3: 1|" + (fs::current_path() / "-photo.jpg").string());
}

// A folder with the generated working set and the given jersey pair; a sidecar script when
// `sidecar_script` is set.
std::shared_ptr<LocalEngine> jersey_engine(TempDir& dir, const std::string& yolo,
                                           const std::string& parseq,
                                           const std::string& sidecar_script = "") {
  fs::path m = dir / "program" / "models";
  for (const char* f : {"libonnxruntime.so", "scrfd_10g_bnkps.onnx", "adaface_ir101_ft_v5.onnx"})
    link_model(m, f);
  link_model(m, yolo, "jersey_yolo11n.onnx");
  link_model(m, parseq, "jersey_parseq_v6.onnx");
  if (!sidecar_script.empty()) write_script(sidecar_in(dir), sidecar_script);
  ::unsetenv("QUILLMAR_MODELS_DIR");
  AppHandle app(AppPaths{dir / "data", dir / "cache", dir / "program", dir / "tmp"});
  auto engine = LocalEngine::load(app);
  EXPECT_TRUE(engine) << engine.error().display();
  return engine ? *engine : nullptr;
}

image::RgbPixels grey_image(uint32_t w, uint32_t h) {
  return {w, h, std::vector<uint8_t>(size_t(w) * h * 3, 90)};
}

TEST(JerseyFallback, SidecarOnlyWhenTheModelsReadNothing) {
  const std::string canned =
      R"(echo '{"persons":[],"observations":[{"text":"41","confidence":0.6,"x":0.2,"y":0.7,"width":0.1,"height":0.1}]}')";
  {
    // The constant box is read as "23": no sidecar.
    TempDir dir;
    auto engine =
        jersey_engine(dir, "variants/yolo_one_box.onnx", "variants/parseq_23.onnx", canned);
    ASSERT_TRUE(engine);
    auto reads = read_jersey_numbers_with_fallback(*engine, grey_image(640, 640), dir / "p.jpg");
    ASSERT_TRUE(reads) << reads.error().chain();
    ASSERT_EQ(reads->size(), 1u);
    EXPECT_EQ((*reads)[0].text, "23");
    EXPECT_FLOAT_EQ((*reads)[0].x, 280.0f / 640);
    EXPECT_FLOAT_EQ((*reads)[0].w, 80.0f / 640);
  }
  {
    // A box the reader rejects (all-zero logits read nothing) still starts the sidecar.
    TempDir dir;
    auto engine = jersey_engine(dir, "variants/yolo_one_box.onnx", "jersey_parseq_v6.onnx", canned);
    ASSERT_TRUE(engine);
    auto reads = read_jersey_numbers_with_fallback(*engine, grey_image(640, 640), dir / "p.jpg");
    ASSERT_TRUE(reads);
    ASSERT_EQ(reads->size(), 1u);
    EXPECT_EQ((*reads)[0].text, "41");
    EXPECT_FLOAT_EQ((*reads)[0].y, 0.2f);

    write_script(sidecar_in(dir), "exit 1");
    auto failed = read_jersey_numbers_with_fallback(*engine, grey_image(640, 640), dir / "p.jpg");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
  }
  {
    // A bad reader output skips its box; a bad detector output fails the read.
    TempDir dir;
    auto engine = jersey_engine(dir, "variants/yolo_84.onnx", "variants/parseq_v5.onnx");
    ASSERT_TRUE(engine);
    auto reads = read_jersey_numbers(*engine, grey_image(640, 480), FULL_IMAGE_JERSEY_PARAMS);
    ASSERT_FALSE(reads);
    EXPECT_EQ(reads.error().outermost(),
              "unexpected YOLO output shape [1, 84, 300] (want (1, 5, N))");
    // 7 pixels high: no inference at all.
    EXPECT_TRUE(read_jersey_numbers(*engine, grey_image(500, 7), FULL_IMAGE_JERSEY_PARAMS));
  }
}

TEST(JerseyFallback, HeadshotReadAndPhotoAnalysis) {
  TempDir dir;
  auto engine = jersey_engine(dir, "variants/yolo_one_box.onnx", "variants/parseq_23.onnx",
                              "echo 'must not run' >&2; exit 9");
  ASSERT_TRUE(engine);
  auto number = ocr_headshot_jersey_number(*engine, grey_image(640, 640));
  ASSERT_TRUE(number);
  EXPECT_EQ(number->value_or("-"), "23");
  // Too small for the detector: no number, no error.
  auto tiny = ocr_headshot_jersey_number(*engine, grey_image(7, 400));
  ASSERT_TRUE(tiny);
  EXPECT_FALSE(*tiny);

  // A face above the read gets its number in the photo analysis: a bright 32-px cell at
  // (304, 320) on a dark 640 x 640 photo; the read's centre (320, 400) lies below it.
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  for (uint32_t y = 320; y < 352; ++y)
    for (uint32_t x = 288; x < 320; ++x)
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = 255;
  auto jpeg = image::encode_jpeg(*image::image_from_rgb8(std::move(px)), 95);
  ASSERT_TRUE(jpeg);
  auto analysis = analyze_faces(*engine, *jpeg, false, std::nullopt);
  ASSERT_TRUE(analysis) << analysis.error().chain();
  ASSERT_EQ(analysis->face_count, 1u);
  ASSERT_EQ(analysis->jersey_reads.size(), 1u);
  EXPECT_EQ(analysis->faces[0].jersey_text.value_or("-"), "23");
  auto skipped = analyze_faces(*engine, *jpeg, true, std::nullopt);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->faces[0].jersey_text);
}

// ---- our Tesseract sidecar on a rendered number

// A PNG whose header claims `w` x `h` pixels and holds no pixel data.
std::string png_header_only(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type_and_data) {
    const uint32_t crc = uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()), uInt(type_and_data.size())));
    return be32(uint32_t(type_and_data.size() - 4)) + type_and_data + be32(crc);
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR" + be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT") + chunk("IEND");
}

TEST(RealSidecar, ReadsARenderedNumberWithABottomLeftOrigin) {
  const fs::path sidecar =
      fs::path(QUILLMAR_BINARY_DIR) / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
  if (!fs::exists(sidecar)) GTEST_SKIP() << "sidecar not built";
  auto convert = platform::find_on_path("convert");
  if (!convert) GTEST_SKIP() << "ImageMagick convert not installed";
  TempDir dir;
  // "23" in the upper part of a 600 x 400 photo: baseline at y 160, glyphs about 115 high; the
  // sidecar reads each file kind in its own pixel format.
  struct Case {
    const char* file;
    std::vector<std::string> look;
  };
  const Case cases[] = {
      {"number.png", {"xc:white"}},
      {"grey.jpg", {"xc:gray90", "-colorspace", "Gray"}},
      {"colour.jpg", {"xc:#d8e0f0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path photo = dir / c.file;
    std::vector<std::string> args{"-size", "600x400"};
    args.insert(args.end(), c.look.begin(), c.look.end());
    for (std::string a : {"-font", "DejaVu-Sans-Bold", "-pointsize", "160", "-fill", "black",
                          "-annotate", "+150+160", "23"})
      args.push_back(a);
    args.push_back(photo.string());
    auto made = platform::run_process(convert->string(), args);
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_text : made.error().chain());
    auto result = run_vision_ocr_sidecar(sidecar, photo, kVisionOcrTimeout);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(result->persons.empty());
    auto reads = accept_vision_observations(*result);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "23");
    EXPECT_GT(reads[0].confidence, 0.5f);
    // Flipped back to a top-left origin, the glyphs sit between y 45 and 160 of 400.
    EXPECT_NEAR(reads[0].y, 45.0 / 400, 0.04);
    EXPECT_NEAR(reads[0].y + reads[0].h, 160.0 / 400, 0.04);
    EXPECT_NEAR(reads[0].x, 150.0 / 600, 0.04);
  }

  // Run by hand without a thread limit, the sidecar starts itself again with one thread (the
  // OpenMP runtime shows the limit it took as it loads) and answers the same.
  ::unsetenv(kOcrThreadLimitVariable);
  platform::ProcessOptions display;
  display.extra_env = {{"OMP_DISPLAY_ENV", "true"}};
  auto by_hand = platform::run_process(sidecar.string(), {(dir / "number.png").string()}, display);
  ASSERT_TRUE(by_hand && by_hand->success()) << (by_hand ? by_hand->stderr_text : "");
  const std::string shown = "OMP_THREAD_LIMIT = '";
  const size_t last = by_hand->stderr_text.rfind(shown);
  ASSERT_NE(last, std::string::npos) << by_hand->stderr_text;
  EXPECT_EQ(by_hand->stderr_text.substr(last + shown.size(), 2), "1'");
  auto programs = run_vision_ocr_sidecar(sidecar, dir / "number.png", kVisionOcrTimeout);
  ASSERT_TRUE(programs);
  EXPECT_EQ(parse_vision_result(by_hand->stdout_text)->observations.size(),
            programs->observations.size());

  // A file that is not an image, and one whose header is beyond the pixel limit: exit 1 with
  // the reason, before any pixel is expanded.
  testing::write_file(dir / "bad.png", "not an image");
  testing::write_file(dir / "huge.png", png_header_only(20000, 20000));
  struct Refused {
    const char* file;
    const char* reason;
  };
  for (const Refused& r : {Refused{"bad.png", ""}, Refused{"huge.png", "image is 20000x20000"}}) {
    auto bad = run_vision_ocr_sidecar(sidecar, dir / r.file, kVisionOcrTimeout);
    ASSERT_FALSE(bad) << r.file;
    const std::string text = bad.error().outermost();
    EXPECT_EQ(text.rfind("vision_ocr exit 1: decoding ", 0), 0u) << text;
    EXPECT_NE(text.find(r.reason), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quillmar::face
