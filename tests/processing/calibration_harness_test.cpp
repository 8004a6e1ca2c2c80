// Inspection, diagnosis and calibration through the harness, on rows inserted into the data
// folder's database with the generated models: the right subject ranked first, a reference
// made from a generated face photo matching itself, and the marks changing the report.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/pool.h"
#include "face/cosine.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "support/face_photos.h"
#include "support/harness_process.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// The encoder yields its bytes as a string; the copy gives them the blob type used for the
// database parameters below. The result is dereferenced unchecked, so pass only vectors that
// encode.
db::Blob blob_of(const std::vector<float>& v) {
  const std::string b = *face::encode_embedding_blob(v);
  return db::Blob(b.begin(), b.end());
}

// Keys come out in the object's own order. The expected lists below are not alphabetical, so these
// checks also fix the order in which fields are sent.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(CalibrationHarness, InspectsDiagnosesAndCounts) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  testing::TempDir dir;
  // ann.jpg and shot.jpg share the last number, 1, while bob.jpg has 2. That is why the shot,
  // though its face sits elsewhere in the frame, should rank Ann above Bob.
  testing::write_file(dir / "ann.jpg", testing::face_jpeg({{288, 288, 1}}));
  testing::write_file(dir / "bob.jpg", testing::face_jpeg({{288, 288, 2}}));
  testing::write_file(dir / "shot.jpg", testing::face_jpeg({{96, 160, 1}}));

  ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
  AppHandle app(AppPaths{dir / "x", dir / "y", dir / "z", dir / "t"});
  auto engine = face::LocalEngine::load(app);
  // The child process inherits the environment at its start, so it must be created while
  // QUILLMAR_MODELS_DIR is still set, as must the engine above.
  testing::HarnessProcess h(dir / "data", dir / "cache");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  // Checked only after the variable is unset, since a failed ASSERT returns at once and would
  // leave it set for later tests.
  ASSERT_TRUE(engine) << engine.error().display();
  ASSERT_TRUE(h.ready());
  std::vector<std::vector<float>> embeddings;
  for (const char* name : {"ann.jpg", "bob.jpg", "shot.jpg"}) {
    auto a = face::analyze_photo_file(**engine, dir / name, true);
    // Exactly one face is required so that faces[0] is the only choice. The vector is then read by
    // position: 0 is Ann, 1 is Bob, 2 is the shot.
    ASSERT_TRUE(a && a->faces.size() == 1) << name;
    embeddings.push_back(a->faces[0].embedding);
  }
  {
    // No table is created here, so the inserts need the schema to be in place once the harness is
    // ready. The connection closes with this scope, before the first command is sent.
    auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(conn);
    // The photo's IPTC name resolves to subject 1, the same subject the detection below is matched
    // to, which makes that detection a true positive in the report.
    ASSERT_TRUE(conn->exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'Ann', 1), (2, 'b', 'Bob', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/shot.jpg');
INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES (1, 'Ann', 1);
)SQL"));
    // ?1 fills both id and subject_id, so s = 0 stores reference 1 for Ann and s = 1 stores
    // reference 2 for Bob, each with the path of the photo its embedding came from.
    for (int s = 0; s < 2; ++s)
      ASSERT_TRUE(conn->exec_params(
          "INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path) VALUES (?1, "
          "?1, ?2, ?3)",
          s + 1, blob_of(embeddings[s]), (dir / (s ? "bob.jpg" : "ann.jpg")).string()));
    // Both stored scores are 0.9, which puts the detection in the "0.60+" band.
    ASSERT_TRUE(conn->exec_params(
        "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
        "matched_subject_id, match_confidence, adaface_top_similarity) VALUES (1, 1, 0.1, 0.2, "
        "0.05, 0.05, ?1, 1, 0.9, 0.9)",
        blob_of(embeddings[2])));
  }

  auto [code, inspection] = h.invoke("processing_inspect_detection", {{"detectionId", 1}});
  ASSERT_EQ(code, 200) << inspection.dump();
  ASSERT_EQ(inspection["candidates"].size(), 2u);
  EXPECT_EQ(inspection["candidates"][0]["subject_id"], 1);
  EXPECT_EQ(inspection["candidates"][0]["subject_display_name"], "Ann");
  EXPECT_EQ(inspection["candidates"][0]["is_original_match"], true);
  EXPECT_GT(inspection["candidates"][0]["score"].get<double>(),
            inspection["candidates"][1]["score"].get<double>());

  auto [dcode, diagnosis] = h.invoke("processing_diagnose_subject", {{"subjectId", 1}});
  ASSERT_EQ(dcode, 200) << diagnosis.dump();
  EXPECT_EQ(keys_of(diagnosis),
            (std::vector<std::string>{"subject_id", "embedding_count", "avg_self_match", "rows"}));
  ASSERT_EQ(diagnosis["rows"].size(), 1u);
  EXPECT_EQ(diagnosis["rows"][0]["status"], "matched");
  // The reference is compared with the photo it was made from, so the score should be almost 1;
  // the margin leaves room for rounding.
  EXPECT_GT(diagnosis["rows"][0]["self_match_score"].get<double>(), 0.999);
  EXPECT_EQ(keys_of(diagnosis["rows"][0]),
            (std::vector<std::string>{"embedding_id", "source_image_path", "status",
                                      "self_match_score", "redetect_quality", "error_message"}));

  // A fatal ASSERT cannot be used in a lambda that returns a value, so the status is checked with
  // EXPECT.
  auto report = [&] {
    auto [c, r] = h.invoke("processing_calibration_report", {{"jobId", 1}});
    EXPECT_EQ(c, 200) << r.dump();
    return r;
  };
  Json before = report();
  EXPECT_EQ(keys_of(before),
            (std::vector<std::string>{
                "job_id", "photos", "photos_with_iptc", "detections_total", "detections_excluded",
                "bands", "false_negatives", "false_positives_no_iptc", "ocr_miss_count",
                "photo_ocr_miss_count", "photo_excluded_count", "aws_present",
                "aws_detections_total", "aws_detections_excluded", "aws_tp", "aws_fp",
                "aws_false_negatives", "aws_false_positives_no_iptc"}));
  // Comparing the dumped text fixes key order and number format as well as the counts.
  EXPECT_EQ(before["bands"][0].dump(), R"({"band":"0.60+","detections":1,"tp":1,"fp":0})");
  EXPECT_EQ(before["detections_excluded"], 0);

  // The id 1 serves as both detection and photo id, so one loop body can set all four flags.
  for (auto [command, key] :
       {std::pair{"processing_set_excluded_from_calibration", "detectionId"},
        std::pair{"processing_set_ocr_miss_flag", "detectionId"},
        std::pair{"processing_set_photo_ocr_miss_flag", "photoId"},
        std::pair{"processing_set_photo_excluded_from_calibration", "photoId"}}) {
    auto [c, r] = h.invoke(command, {{key, 1}, {"flag", true}});
    EXPECT_EQ(c, 200) << command << r.dump();
    EXPECT_TRUE(r.is_null()) << command;
  }
  Json after = report();
  // The detection leaves the band and its tp count. It is now marked both directly and through its
  // photo, yet detections_excluded below counts it once.
  EXPECT_EQ(after["bands"][0].dump(), R"({"band":"0.60+","detections":0,"tp":0,"fp":0})");
  for (const char* key :
       {"detections_excluded", "ocr_miss_count", "photo_ocr_miss_count", "photo_excluded_count"})
    EXPECT_EQ(after[key], 1) << key;

  // The detection id is valid, so the refusal comes from topK alone: it is read as an unsigned
  // integer, and -1 is rejected rather than wrapped to a huge count.
  auto [bad_code, bad] =
      h.invoke("processing_inspect_detection", {{"detectionId", 1}, {"topK", -1}});
  EXPECT_NE(bad_code, 200);
  EXPECT_EQ(bad["error"],
            "invalid args `topK` for command `processing_inspect_detection`: invalid value: "
            "integer `-1`, expected u64");
}

}  // namespace
}  // namespace quillmar
