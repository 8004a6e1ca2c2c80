// The detection inspector on a real database: ranking by each subject's best reference, topK,
// the fallbacks for a subject row that is gone, null match fields, a corrupt reference BLOB
// anywhere, and the argument errors.

#include "commands/review/inspect_detection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "face/cosine.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

// A unit vector whose cosine with the first basis vector is `c`.
std::vector<float> at_cosine(float c) {
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  v[0] = c;
  // This component brings the length to 1: for c = 0.6 it is 0.8, and 0.36 + 0.64 = 1. c has to
  // lie in [-1, 1], because beyond that the root is NaN.
  v[1] = std::sqrt(1.0f - c * c);
  return v;
}

// Writes the encoded vector as an SQLite blob literal, two hex digits per byte, to be spliced into
// the INSERT text. v must be a vector the encoder accepts, since its result is dereferenced
// directly.
std::string hex_blob(const std::vector<float>& v) {
  const std::string blob = *face::encode_embedding_blob(v);
  std::string out = "x'";
  for (unsigned char c : blob) out += fmt::format("{:02x}", c);
  return out + "'";
}

class InspectTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    // Ann (staff): references at 0.9, 0.9 (later, loses the tie) and 0.5; Bob 0.7; Cat 0.3;
    // subject 4 has a reference but no subject row.
    exec(fmt::format(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id, is_staff) VALUES
  (1, 'a', 'Ann', 1, 1), (2, 'b', 'Bob', 1, 0), (3, 'c', 'Cat', 1, 0);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'x', 1);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/1.jpg');
INSERT INTO face_embeddings (id, subject_id, embedding) VALUES
  (12, 1, {0}), (10, 1, {1}), (11, 1, {1}), (20, 2, {2}), (30, 3, {3});
PRAGMA foreign_keys = OFF;
INSERT INTO face_embeddings (id, subject_id, embedding) VALUES (40, 4, {4});
PRAGMA foreign_keys = ON;
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, match_confidence) VALUES
  (1, 1, 0, 0, 1, 1, {5}, 2, 0.7), (2, 1, 0, 0, 1, 1, {5}, NULL, NULL),
  (3, 1, 0, 0, 1, 1, x'0000', 1, 0.5), (4, 1, 0, 0, 1, 1, {5}, 1, 1e999);
)SQL",
                     hex_blob(at_cosine(0.5f)), hex_blob(at_cosine(0.9f)),
                     hex_blob(at_cosine(0.7f)), hex_blob(at_cosine(0.3f)),
                     hex_blob(at_cosine(0.2f)), hex_blob(at_cosine(1.0f))));
  }
  Result<Json> inspect(Json args) {
    return call(commands::cmd_processing_inspect_detection, "processing_inspect_detection",
                std::move(args));
  }
  // "subject:embedding:name:external:staff:original" per candidate, and the scores.
  static std::vector<std::string> summary(const Json& r, std::vector<double>* scores = nullptr) {
    std::vector<std::string> out;
    for (const auto& c : r["candidates"]) {
      // Compared before the push, so the first candidate must have rank 1 and the ranks must run
      // on without a gap.
      EXPECT_EQ(c["rank"], out.size() + 1);
      out.push_back(fmt::format(
          "{}:{}:{}:{}:{}:{}", c["subject_id"].get<int>(), c["embedding_id"].get<int>(),
          c["subject_display_name"].get<std::string>(), c["subject_external_id"].get<std::string>(),
          c["is_staff"].get<bool>(), c["is_original_match"].get<bool>()));
      if (scores) scores->push_back(c["score"].get<double>());
    }
    return out;
  }
};

// Ann's references 12, 10 and 11 collapse into one candidate that names embedding 10, the lower id
// of the two at 0.9. Bob carries the original-match flag in second place, so the flag follows the
// stored match and not the rank.
TEST_F(InspectTest, RanksEachSubjectByItsBestReference) {
  auto r = inspect({{"detectionId", 1}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ((*r)["detection_id"], 1);
  EXPECT_EQ((*r)["original_match_subject_id"], 2);
  EXPECT_EQ((*r)["original_match_score"], 0.7);
  std::vector<double> scores;
  EXPECT_EQ(
      summary(*r, &scores),
      (std::vector<std::string>{"1:10:Ann:a:true:false", "2:20:Bob:b:false:true",
                                "3:30:Cat:c:false:false", "4:40:(deleted):\u2014:false:false"}));
  // Stops the test here on a wrong count, because the loop below indexes four scores.
  ASSERT_EQ(scores.size(), 4u);
  const double expected[] = {0.9, 0.7, 0.3, 0.2};
  // The references are built from floats, and 0.7f is about 1.2e-8 away from the double 0.7, so
  // computed scores need a tolerance. The stored match score above is compared exactly.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(scores[i], expected[i], 1e-6) << i;
  // Keys in their order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*r)["candidates"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rank", "subject_id", "subject_external_id",
                                            "subject_display_name", "embedding_id", "score",
                                            "is_staff", "is_original_match"}));
}

TEST_F(InspectTest, TopKCutsTheList) {
  struct Case {
    Json top_k;
    size_t count;
  };
  // A null top_k stands for leaving the argument out, which still lists all four subjects. Zero
  // means an empty list, not an unlimited one, and 1000 is accepted although only four candidates
  // exist.
  const Case cases[] = {{nullptr, 4}, {0, 0}, {2, 2}, {10, 4}, {1000, 4}};
  for (const auto& c : cases) {
    Json args = {{"detectionId", 1}};
    if (!c.top_k.is_null()) args["topK"] = c.top_k;
    auto r = inspect(args);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ((*r)["candidates"].size(), c.count) << c.top_k.dump();
  }
}

// Detection 2 has neither subject nor score, so Bob loses the flag he has for detection 1.
// Detection 4 keeps its subject while the infinite score becomes null, so Ann is still flagged:
// the flag depends on the subject id alone.
TEST_F(InspectTest, NullAndInfiniteMatchFieldsReadAsNull) {
  auto none = inspect({{"detectionId", 2}, {"topK", 2}});
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE((*none)["original_match_subject_id"].is_null());
  EXPECT_TRUE((*none)["original_match_score"].is_null());
  EXPECT_EQ(summary(*none),
            (std::vector<std::string>{"1:10:Ann:a:true:false", "2:20:Bob:b:false:false"}));
  auto infinite = inspect({{"detectionId", 4}, {"topK", 1}});
  ASSERT_TRUE(infinite) << infinite.error().chain();
  EXPECT_EQ((*infinite)["original_match_subject_id"], 1);
  EXPECT_TRUE((*infinite)["original_match_score"].is_null());
  EXPECT_EQ((*infinite)["candidates"][0]["is_original_match"], true);
}

// Having nothing to rank is no error: the stored match is still reported. Comparing the dump also
// fixes the order of the outer keys.
TEST_F(InspectTest, AnEmptyReferenceTableGivesNoCandidates) {
  exec("DELETE FROM face_embeddings");
  auto r = inspect({{"detectionId", 1}});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(
      r->dump(),
      R"({"detection_id":1,"original_match_subject_id":2,"original_match_score":0.7,"candidates":[]})");
}

// The cases share one database and run in order: the corrupt-reference case inserts embedding 50,
// and the last case then turns that same row into text. With topK 0 a corrupt reference still
// fails the call, so references are decoded even when no candidate is wanted.
TEST_F(InspectTest, BadRowsAndArgumentsFailTheCall) {
  struct Case {
    const char* what;
    std::string setup;
    Json args;
    std::string error;
  };
  const std::string bad_arg = "invalid args `topK` for command `processing_inspect_detection`: ";
  const Case cases[] = {
      {"no such detection", "", {{"detectionId", 99}}, "Query returned no rows"},
      {"short detection BLOB",
       "",
       {{"detectionId", 3}},
       "embedding BLOB is 2 bytes, expected 2048"},
      {"negative topK",
       "",
       {{"detectionId", 1}, {"topK", -1}},
       bad_arg + "invalid value: integer `-1`, expected u64"},
      {"fractional topK",
       "",
       {{"detectionId", 1}, {"topK", 2.5}},
       bad_arg + "invalid type: floating point `2.5`, expected u64"},
      {"text topK",
       "",
       {{"detectionId", 1}, {"topK", "3"}},
       bad_arg + "invalid type: string \"3\", expected u64"},
      {"one corrupt reference",
       "INSERT INTO face_embeddings (id, subject_id, embedding) VALUES (50, 3, zeroblob(2044))",
       {{"detectionId", 1}, {"topK", 0}},
       "embedding 50 for subject 3 is corrupt: embedding BLOB is 2044 bytes, expected 2048"},
      {"a reference stored as text",
       "UPDATE face_embeddings SET embedding = 'abc' WHERE id = 50",
       {{"detectionId", 1}},
       "Invalid column type Text at index: 2, name: embedding"},
  };
  for (const auto& c : cases) {
    if (!c.setup.empty()) exec(c.setup);
    auto r = inspect(c.args);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().outermost(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::processing
