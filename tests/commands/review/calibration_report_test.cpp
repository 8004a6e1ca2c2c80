// The calibration report and its marks on one hand-built job whose rows cover every band
// boundary, both exclusion marks, the size filter, names that differ only in case, photos
// without names or with unresolved names, and a few cloud-engine rows. Every expected count
// is worked out by hand in the comments beside the rows.

#include "processing/calibration_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/review/calibration_marks.h"
#include "commands/review/calibration_report.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

class CalibrationTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    // P1 names Ann and Bob (resolved); P2 'cat' (unresolved, subject is 'Cat') and Bob; P3 and
    // P6 no names; P4 only the unresolved 'Zed'; P5 is excluded; P7 an OCR miss; P8 is in
    // another job.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES
  (1, 'a', 'Ann', 1), (2, 'b', 'Bob', 1), (3, 'c', 'Cat', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'x', 1), (2, 'J2', 'y', 1),
  (3, 'J3', 'empty', 1);
INSERT INTO job_photos (id, job_id, file_path, excluded_from_calibration, ocr_miss_visible_jersey) VALUES
  (1, 1, '/1.jpg', 0, 0), (2, 1, '/2.jpg', 0, 0), (3, 1, '/3.jpg', 0, 0), (4, 1, '/4.jpg', 0, 0),
  (5, 1, '/5.jpg', 1, 0), (6, 1, '/6.jpg', 0, 0), (7, 1, '/7.jpg', 0, 1), (8, 2, '/8.jpg', 0, 0);
INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES
  (1, 'Ann', 1), (1, 'Bob', 2), (2, 'cat', NULL), (2, 'Bob', 2), (4, 'Zed', NULL), (5, 'Ann', 1),
  (8, 'Ann', 1);
)SQL");
    // id, photo, side (area = side²), subject, similarity, excluded, ocr miss, engine.
    // Largest kept local areas: P1 0.04, P2 0.04, P3 0.01, P4 0.01, P5 0.04, P6 none (0.0).
    detection(1, 1, 0.2, 1, 0.60, 0, 0);     // 0.60+ tp
    detection(2, 1, 0.1, 2, 0.5999, 0, 0);   // 0.50-0.59 tp; small
    detection(3, 1, 0.05, 3, 0.50, 0, 0);    // 0.50-0.59 fp, false negative; small
    detection(4, 1, 0.2, {}, 0.4999, 0, 0);  // 0.40-0.49, false negative
    detection(5, 1, 0.3, 1, {}, 1, 0);       // excluded: total and excluded only
    detection(6, 1, 0.1, 2, {}, 0, 1);       // null tp, OCR miss; small
    detection(7, 2, 0.2, 3, 0.7, 0, 0);      // 0.60+ fp ('cat' is not 'Cat'), false negative
    detection(8, 2, 0.1, 2, 0.35, 0, 0);     // border tp; small
    detection(9, 3, 0.1, 1, 0.65, 0, 0);     // 0.60+, false positive without names
    detection(10, 3, 0.1, {}, 0.1, 0, 0);    // < 0.20
    detection(11, 4, 0.1, 1, 0.25, 0, 0);    // 0.20-0.29 fp, no false negative (unresolved)
    detection(12, 4, 0.1, {}, 0.15, 0, 0);   // < 0.20, no false negative
    detection(13, 5, 0.2, 1, 0.9, 0, 0);     // 0.60+ detection only (photo excluded)
    detection(14, 6, 0.01, 1, 0.45, 1, 0);   // all of P6 excluded
    detection(15, 6, 0.02, {}, 0.45, 1, 0);
    detection(16, 8, 0.2, 1, 0.9, 0, 0);         // other job
    detection(21, 1, 0.1, 1, {}, 0, 0, "aws");   // tp; small
    detection(22, 3, 0.2, 2, {}, 0, 1, "aws");   // without names
    detection(23, 1, 0.3, 2, {}, 1, 0, "aws");   // excluded
    detection(24, 2, 0.2, {}, {}, 0, 0, "aws");  // false negative
    detection(25, 6, 0.01, 3, {}, 0, 0, "aws");  // without names; passes (P6 has no kept face)
    detection(26, 4, 0.1, 2, {}, 0, 0, "aws");   // fp
  }
  void detection(int id, int photo, double side, Json subject, Json similarity, int excluded,
                 int ocr_miss, const char* engine = "auraface") {
    exec(fmt::format(
        "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
        "matched_subject_id, adaface_top_similarity, excluded_from_calibration, "
        "ocr_miss_visible_jersey, engine) VALUES ({}, {}, 0, 0, {}, {}, x'00', {}, {}, {}, {}, "
        "'{}')",
        id, photo, side, side, subject.is_null() ? "NULL" : subject.dump(),
        similarity.is_null() ? "NULL" : similarity.dump(), excluded, ocr_miss, engine));
  }
  Json report(Json args) {
    auto r =
        call(commands::cmd_processing_calibration_report, "processing_calibration_report", args);
    EXPECT_TRUE(r) << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  // The bands as "detections/tp/fp" in band order.
  static std::vector<std::string> bands(const Json& r) {
    std::vector<std::string> out;
    for (const auto& b : r["bands"])
      out.push_back(fmt::format("{}/{}/{}", b["detections"].get<int>(), b["tp"].get<int>(),
                                b["fp"].get<int>()));
    return out;
  }
};

TEST_F(CalibrationTest, CountsEveryFieldInOrderWithoutASizeFilter) {
  const Json r = report({{"jobId", 1}});
  EXPECT_EQ(
      r.dump(),
      R"({"job_id":1,"photos":7,"photos_with_iptc":4,"detections_total":15,"detections_excluded":3,)"
      R"("bands":[{"band":"0.60+","detections":4,"tp":1,"fp":1},)"
      R"({"band":"0.50-0.59","detections":2,"tp":1,"fp":1},)"
      R"({"band":"0.40-0.49 auto","detections":1,"tp":0,"fp":0},)"
      R"({"band":"0.30-0.39 border","detections":1,"tp":1,"fp":0},)"
      R"({"band":"0.20-0.29","detections":1,"tp":0,"fp":1},)"
      R"({"band":"< 0.20","detections":2,"tp":0,"fp":0},)"
      R"({"band":"null","detections":1,"tp":1,"fp":0}],)"
      R"("false_negatives":3,"false_positives_no_iptc":1,"ocr_miss_count":1,)"
      R"("photo_ocr_miss_count":1,"photo_excluded_count":1,"aws_present":true,)"
      R"("aws_detections_total":6,"aws_detections_excluded":1,"aws_tp":1,"aws_fp":1,)"
      R"("aws_false_negatives":1,"aws_false_positives_no_iptc":2})");
}

TEST_F(CalibrationTest, TheSizeFilterKeepsFacesNearTheLargestKeptOne) {
  // At 0.5 the small faces 2, 3, 6, 8 and the cloud face 21 drop out; P6's faces all pass, as
  // its largest kept face counts as 0.0. The excluded count ignores the filter.
  const Json r = report({{"jobId", 1}, {"minBboxPctOfLargest", 0.5}});
  EXPECT_EQ(r["detections_total"], 11);
  EXPECT_EQ(r["detections_excluded"], 3);
  EXPECT_EQ(bands(r), (std::vector<std::string>{"4/1/1", "0/0/0", "1/0/0", "0/0/0", "1/0/1",
                                                "2/0/0", "0/0/0"}));
  EXPECT_EQ(r["false_negatives"], 2);
  EXPECT_EQ(r["false_positives_no_iptc"], 1);
  EXPECT_EQ(r["ocr_miss_count"], 1);
  EXPECT_EQ(r["aws_detections_total"], 5);
  EXPECT_EQ(r["aws_detections_excluded"], 1);
  EXPECT_EQ(r["aws_tp"], 0);
  EXPECT_EQ(r["aws_fp"], 1);
  EXPECT_EQ(r["aws_false_negatives"], 1);
  EXPECT_EQ(r["aws_false_positives_no_iptc"], 2);
}

TEST_F(CalibrationTest, SizeArgumentsOutsideTheRangeAreClampedOrRefused) {
  struct Case {
    const char* args;
    int detections_total;  // 15: no filter; 11: filter at 0.5 or at 1 (same faces here)
  };
  const Case cases[] = {
      {R"({"jobId":1})", 15},
      {R"({"jobId":1,"minBboxPctOfLargest":null})", 15},
      {R"({"jobId":1,"minBboxPctOfLargest":0})", 15},
      {R"({"jobId":1,"minBboxPctOfLargest":-3})", 15},
      {R"({"jobId":1,"minBboxPctOfLargest":7})", 11},
  };
  for (const auto& c : cases) {
    auto args = parse_json(c.args);
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(report(*args)["detections_total"], c.detections_total) << c.args;
  }
  // Numbers the page's JSON cannot carry still never reach the SQL as "inf" or "nan".
  for (double m : {std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(report({{"jobId", 1}, {"minBboxPctOfLargest", m}})["detections_total"], 11) << m;
  auto bad = call(commands::cmd_processing_calibration_report, "processing_calibration_report",
                  {{"jobId", 1}, {"minBboxPctOfLargest", "0.5"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(),
            "invalid args `minBboxPctOfLargest` for command `processing_calibration_report`: "
            "invalid type: string \"0.5\", expected f64");
}

TEST_F(CalibrationTest, AJobWithoutPhotosCountsZeroInSevenBands) {
  const Json r = report({{"jobId", 3}, {"minBboxPctOfLargest", 0.6}});
  EXPECT_EQ(r["photos"], 0);
  EXPECT_EQ(bands(r), std::vector<std::string>(7, "0/0/0"));
  EXPECT_EQ(r["aws_present"], false);
  for (const char* key : {"detections_total", "false_negatives", "aws_detections_total", "aws_tp"})
    EXPECT_EQ(r[key], 0) << key;
  // Job 2 has a local face and no cloud one.
  const Json other = report({{"jobId", 2}});
  EXPECT_EQ(other["detections_total"], 1);
  EXPECT_EQ(other["aws_present"], false);
}

TEST_F(CalibrationTest, MarksMoveRowsInAndOutOfTheCounts) {
  struct Mark {
    CommandBody body;
    const char* name;
    const char* id_key;
    int64_t id;
  };
  const Mark photo_excluded{commands::cmd_processing_set_photo_excluded_from_calibration,
                            "processing_set_photo_excluded_from_calibration", "photoId", 3};
  const Mark photo_ocr{commands::cmd_processing_set_photo_ocr_miss_flag,
                       "processing_set_photo_ocr_miss_flag", "photoId", 1};
  const Mark face_excluded{commands::cmd_processing_set_excluded_from_calibration,
                           "processing_set_excluded_from_calibration", "detectionId", 1};
  const Mark face_ocr{commands::cmd_processing_set_ocr_miss_flag, "processing_set_ocr_miss_flag",
                      "detectionId", 9};
  auto set = [&](const Mark& m, bool flag, int64_t id) {
    auto r = call(m.body, m.name, {{m.id_key, id}, {"flag", flag}});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(r->is_null());
  };
  for (int twice = 0; twice < 2; ++twice)
    for (const Mark* m : {&photo_excluded, &photo_ocr, &face_excluded, &face_ocr})
      set(*m, true, m->id);
  // Photo 3 excluded: its face 9 leaves false_positives_no_iptc but stays in its band. Face 1
  // excluded: out of the 0.60+ band and its tp; face 9 also counts as an OCR miss.
  Json r = report({{"jobId", 1}});
  EXPECT_EQ(r["photo_excluded_count"], 2);
  EXPECT_EQ(r["photo_ocr_miss_count"], 2);
  EXPECT_EQ(r["detections_excluded"], 4);
  EXPECT_EQ(r["ocr_miss_count"], 2);
  EXPECT_EQ(r["false_positives_no_iptc"], 0);
  EXPECT_EQ(r["bands"][0], Json::parse(R"({"band":"0.60+","detections":3,"tp":0,"fp":1})"));
  EXPECT_EQ(r["aws_false_positives_no_iptc"], 1);  // cloud face 22 is on photo 3 too
  // Cleared again, the report is the unmarked one; an id of no row answers null too.
  for (const Mark* m : {&photo_excluded, &photo_ocr, &face_excluded, &face_ocr}) {
    set(*m, false, m->id);
    set(*m, true, 999);
  }
  r = report({{"jobId", 1}});
  EXPECT_EQ(r["photo_excluded_count"], 1);
  EXPECT_EQ(r["detections_excluded"], 3);
  EXPECT_EQ(r["false_positives_no_iptc"], 1);
  EXPECT_EQ(r["bands"][0]["tp"], 1);

  auto bad = call(face_ocr.body, face_ocr.name, {{"detectionId", 9}, {"flag", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(),
            "invalid args `flag` for command `processing_set_ocr_miss_flag`: invalid type: "
            "integer `1`, expected a boolean");
}

TEST_F(CalibrationTest, ADatabaseErrorFailsTheWholeReport) {
  exec("ALTER TABLE photo_iptc_persons RENAME TO gone");
  auto r = call(commands::cmd_processing_calibration_report, "processing_calibration_report",
                {{"jobId", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "no such table: photo_iptc_persons");
}

TEST(SizeFraction, IsTheShortestFixedTextClampedIntoZeroToOne) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> m;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, ""},  {0.0, ""},
      {-0.0, ""},          {-3.0, ""},
      {-inf, ""},          {0.6, "0.6"},
      {0.5, "0.5"},        {1.0, "1"},
      {1.5, "1"},          {inf, "1"},
      {std::nan(""), "1"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"}, {2.5e-10, "0.00000000025"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_fraction_text(c.m), c.text) << (c.m ? std::to_string(*c.m) : "none");
    EXPECT_EQ(size_filter_sql(c.m).empty(), std::string(c.text).empty());
  }
  EXPECT_EQ(size_filter_sql(0.6),
            " AND fd.bbox_w * fd.bbox_h >= 0.6 * COALESCE((SELECT MAX(fd2.bbox_w * fd2.bbox_h) "
            "FROM face_detections fd2 WHERE fd2.photo_id = fd.photo_id AND fd2.engine = "
            "'auraface' AND fd2.excluded_from_calibration = 0), 0.0)");
}

}  // namespace
}  // namespace quillmar::processing
