// The subject diagnosis on a real database with the generated models: every status of the
// table, the self-match of a reference made from a generated face photo, the average over the
// matched rows only, and the same references with no engine loaded.

#include "processing/diagnose.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "face/cosine.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "support/face_photos.h"
#include "support/models.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

namespace fs = std::filesystem;

// A unit vector at cosine `c` to the unit vector `f`, built from a basis vector made
// orthogonal to `f`.
std::vector<float> at_cosine_to(const std::vector<float>& f, double c) {
  std::vector<double> g(f.size(), 0.0);
  // Picks the component of f with the smallest magnitude. Its basis vector is the one least
  // parallel to f, so a long remainder is left once the part along f is taken out. In a unit
  // vector of n components the smallest square is at most 1/n. f must not be empty, since index 0
  // is used without a check.
  size_t axis = 0;
  for (size_t i = 1; i < f.size(); ++i)
    if (std::fabs(f[i]) < std::fabs(f[axis])) axis = i;
  g[axis] = 1.0;
  double dot = 0, norm = 0;
  // g has a single 1 at axis, so dot is simply f[axis].
  for (size_t i = 0; i < f.size(); ++i) dot += g[i] * f[i];
  for (size_t i = 0; i < f.size(); ++i) norm += (g[i] -= dot * f[i]) * g[i];
  std::vector<float> out(f.size());
  // The squares of the two weights add up to 1. For c = 0.75 they are 0.75 and sqrt(0.4375), about
  // 0.661. c must lie in [-1, 1], or the root is NaN.
  for (size_t i = 0; i < f.size(); ++i)
    out[i] = static_cast<float>(c * f[i] + std::sqrt(1 - c * c) * g[i] / std::sqrt(norm));
  return out;
}

// The encoder's result is dereferenced without a check, so v must be a vector that it accepts. The
// damaged reference in the status test is therefore built by hand and not through this helper.
db::Blob blob_of(const std::vector<float>& v) {
  const std::string b = *face::encode_embedding_blob(v);
  return db::Blob(b.begin(), b.end());
}

// Holds a database with subject 1, three files and the one face that the engine finds in face.jpg.
// Tests store that face's embedding as a reference, so a new detection in the same file has a
// known answer.
class DiagnoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
    // The models directory is passed through the environment, so the variable has to be set before
    // the load. It is removed before the result is checked, so a failed load does not leave it
    // set.
    auto loaded = face::LocalEngine::load(app);
    ::unsetenv("QUILLMAR_MODELS_DIR");
    ASSERT_TRUE(loaded) << loaded.error().display();
    engine = *loaded;
    testing::write_file(dir / "face.jpg", testing::face_jpeg({{288, 288, 1}}));
    testing::write_file(dir / "empty.jpg", testing::face_jpeg({}));
    testing::write_file(dir / "notes.txt", "not a photo");
    auto fresh = face::analyze_photo_file(*engine, dir / "face.jpg", false);
    // Exactly one face is required, because faces[0] becomes the source of the references and must
    // be the face that the diagnosis finds again.
    ASSERT_TRUE(fresh && fresh->faces.size() == 1);
    face = fresh->faces[0];
    ASSERT_TRUE(db.pool().writer()->exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'Ann', 1);
)SQL"));
  }
  // Adds a reference to subject 1. A path of nullopt is stored as NULL and "" as an empty string,
  // which lets a test tell the two apart. The values are bound as id, embedding, path, which is
  // not the order of the parameters.
  void reference(int64_t id, std::optional<std::string> path, const db::Blob& embedding) {
    auto r = db.pool().writer()->exec_params(
        "INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path) VALUES (?1, 1, "
        "?2, ?3)",
        id, embedding, path);
    ASSERT_TRUE(r) << r.error().chain();
  }
  std::string path(const char* name) { return (dir / name).string(); }

  testing::TestDb db;
  testing::TempDir dir;
  // Built from db, so db has to stay declared above it.
  AppHandle app = db.app();
  std::shared_ptr<face::LocalEngine> engine;
  // Shares its name with the namespace. face:: still works in the tests because lookup before ::
  // ignores variables.
  face::AnalyzedFace face;
};

TEST_F(DiagnoseTest, EveryReferenceGetsItsStatus) {
  // 2044 bytes are 511 floats of 4 bytes, one float short of the 2048 bytes of a full embedding.
  const db::Blob own = blob_of(face.embedding), short_blob(2044, 0);
  reference(1, std::nullopt, own);
  reference(2, "", own);
  reference(3, path("gone.jpg"), own);
  reference(4, "alternate:detection_id=7", own);
  // The file exists here and only the BLOB is bad, so the status must come from the stored bytes
  // and not from the path.
  reference(5, path("face.jpg"), short_blob);
  reference(6, path("notes.txt"), own);
  reference(7, path("empty.jpg"), own);
  reference(8, path("face.jpg"), own);
  const std::string missing_path =
      "No source_image_path stored \u2014 this embedding was added without a file reference "
      "(legacy data?).";
  const std::string corrupt =
      "stored embedding corrupt: embedding BLOB is 2044 bytes, expected 2048";
  const std::string no_engine = fmt::format("re-detect failed: {}", kDiagnoseEngineMissing);
  // status is the value expected with an engine. The loop below derives the status without one
  // from the row's index.
  struct Expect {
    const char* status;
    std::string message;  // with an engine; none when matched
    std::string message_without_engine;
  };
  const Expect expected[] = {
      {"missing_path", missing_path, missing_path},
      {"missing_path", missing_path, missing_path},
      {"file_missing", "Source file no longer exists on disk.",
       "Source file no longer exists on disk."},
      {"file_missing", "Source file no longer exists on disk.",
       "Source file no longer exists on disk."},
      {"error", corrupt, corrupt},
      {"error", "re-detect failed: decoding image", no_engine},
      {"no_face", "AuraFace found no face in the source image this time.", no_engine},
      {"matched", "", no_engine},
  };

  // The casts give both elements the same pointer type, which the braced list needs to deduce its
  // own.
  for (const face::LocalEngine* e : {static_cast<const face::LocalEngine*>(engine.get()),
                                     static_cast<const face::LocalEngine*>(nullptr)}) {
    auto d = diagnose_subject(e, db.pool(), 1);
    ASSERT_TRUE(d) << d.error().chain();
    const Json j = d->to_json();
    EXPECT_EQ(j["embedding_count"], 8);
    ASSERT_EQ(j["rows"].size(), 8u);
    // NULL and "" get the same status, but the output still keeps them apart.
    EXPECT_TRUE(j["rows"][0]["source_image_path"].is_null());
    EXPECT_EQ(j["rows"][1]["source_image_path"], "");
    for (size_t i = 0; i < 8; ++i) {
      const Json& row = j["rows"][i];
      // Only the last reference, id 8, can match, and only when there is an engine.
      const bool matched = e && i == 7;
      EXPECT_EQ(row["embedding_id"], i + 1);
      // The first five statuses follow from the row and the disk alone, so they are the same in
      // both passes. From index 5 on a new detection is needed, and without an engine each of
      // those rows becomes "error".
      EXPECT_EQ(row["status"], e ? expected[i].status : (i < 5 ? expected[i].status : "error"))
          << i;
      const std::string message = e ? expected[i].message : expected[i].message_without_engine;
      EXPECT_EQ(row["error_message"], matched ? Json(nullptr) : Json(message)) << i;
      EXPECT_EQ(row["self_match_score"].is_null(), !matched) << i;
      EXPECT_EQ(row["redetect_quality"].is_null(), !matched) << i;
    }
    if (e) {
      // The stored and the new embedding come from the same file and engine, so their cosine is 1
      // apart from rounding. The quality is the detection score itself and gets the tighter
      // comparison.
      EXPECT_NEAR(j["rows"][7]["self_match_score"].get<double>(), 1.0, 1e-5);
      EXPECT_DOUBLE_EQ(j["rows"][7]["redetect_quality"].get<double>(), face.score);
      EXPECT_NEAR(j["avg_self_match"].get<double>(), 1.0, 1e-5);
    } else {
      // With no matched row the average is null, not 0.
      EXPECT_TRUE(j["avg_self_match"].is_null());
    }
  }
}

TEST_F(DiagnoseTest, TheAverageCountsMatchedRowsOnly) {
  // The matched rows score 0.75 and 0.25, so their average is 0.5. Dividing their sum by all three
  // rows would give about 0.33, and counting the middle reference as a perfect match about 0.67.
  reference(1, path("face.jpg"), blob_of(at_cosine_to(face.embedding, 0.75)));
  reference(2, path("empty.jpg"), blob_of(face.embedding));
  reference(3, path("face.jpg"), blob_of(at_cosine_to(face.embedding, 0.25)));
  auto d = diagnose_subject(engine.get(), db.pool(), 1);
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(d->embedding_count, 3u);
  ASSERT_EQ(d->rows.size(), 3u);
  EXPECT_NEAR(*d->rows[0].self_match_score, 0.75f, 1e-5);
  EXPECT_EQ(d->rows[1].status, "no_face");
  EXPECT_NEAR(*d->rows[2].self_match_score, 0.25f, 1e-5);
  ASSERT_TRUE(d->avg_self_match);
  EXPECT_NEAR(*d->avg_self_match, 0.5f, 1e-5);
}

TEST_F(DiagnoseTest, NoReferencesAndUnreadableRows) {
  // Subject 99 does not exist. That gives an empty diagnosis and not an error.
  auto none = diagnose_subject(engine.get(), db.pool(), 99);
  ASSERT_TRUE(none) << none.error().chain();
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(none->to_json().dump(),
            R"({"subject_id":99,"embedding_count":0,"avg_self_match":null,"rows":[]})");
  // An embedding that is not a BLOB is a database error of the whole call.
  ASSERT_TRUE(db.pool().writer()->exec(
      "INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path) VALUES (1, 1, "
      "'text', NULL)"));
  auto bad = diagnose_subject(engine.get(), db.pool(), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "Invalid column type Text at index: 2, name: embedding");
}

}  // namespace
}  // namespace quillmar::processing
