// The review decisions on a real migrated database: the photo's tags, the face's state and
// threshold, the alternate references, the failures that must leave nothing behind, the kit
// colour sample of a confirm, and the embed step that follows a confirm or reassign.

#include "processing/detect/review_decisions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/review/review_decisions.h"
#include "core/log.h"
#include "image/image.h"
#include "processing/embed/embed_on_confirm.h"
#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

enum class Decision { Confirm, Reject, Reassign };

// Photo 30 of job 5 (high threshold 0.55) with face 42 of subject 1; subjects 1 and 2 exist.
class ReviewDecisionsTest : public testing::CatalogFixture {
 protected:
  // The old timestamp and the threshold 0.1 are marks. A decision that stamps the face replaces
  // them with the current time and the job's 0.55, and one that does not leaves them visible to
  // face().
  void SetUp() override {
    exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'North');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
        "(1, 'a', 'Robin Hale', 1), (2, 'b', 'Amy Zed', 1);"
        "INSERT INTO jobs (id, external_id, name, organization_id, cascade_high_threshold) "
        "VALUES (5, 'J5', 'Shoot', 1, 0.55);"
        "INSERT INTO job_photos (id, job_id, file_path) VALUES (30, 5, '/s/a.jpg'), "
        "(31, 5, '/s/b.jpg');"
        "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
        "matched_subject_id, match_source, confirmed_at, confirmed_threshold) VALUES "
        "(42, 30, 0.4, 0.1, 0.2, 0.2, x'00', 1, 'auto', '2000-01-01 00:00:00', 0.1);");
    log::init("info", "never");
    // Each entry is the target, a space and the message, so the expected lines in the tests begin
    // with the target. The sink holds `this` and must be gone before the fixture is.
    log::set_sink([this](log::Level, std::string_view target, std::string_view msg) {
      lines.push_back(std::string(target) + " " + std::string(msg));
    });
  }
  void TearDown() override {
    // The sink goes first because it writes into this object's `lines`; after that the log
    // settings are read from the environment again, so the "info" level set here does not carry
    // over into other tests.
    log::set_sink(nullptr);
    log::init_from_env();
  }
  Status decide(Decision d, int64_t detection_id, int64_t subject_id = 2) {
    // The writer is held for the duration of the decision and given back on return, so the checks
    // that follow read through a connection of their own. `subject_id` matters for a reassign
    // alone.
    auto w = pool().writer();
    switch (d) {
      case Decision::Confirm:
        return confirm_detection(*w, detection_id);
      case Decision::Reject:
        return reject_detection(*w, detection_id);
      case Decision::Reassign:
        return reassign_detection(*w, detection_id, subject_id);
    }
    return {};
  }
  std::string text(const std::string& sql) {
    // The result is dereferenced unchecked, so the query has to yield a row. An aggregate such as
    // group_concat or COUNT does so even over an empty table.
    auto w = pool().writer();
    return *w->query_one(sql, [](db::Statement& s) { return s.text(0); });
  }
  // "subject/source ..." of photo 30's tags.
  std::string tags() {
    // The inner ORDER BY fixes the order of the joined tags, and IFNULL turns "no tags" into an
    // empty string. A confidence would add a third part, so an expected "1/auto_approved" also
    // says that the tag has none.
    return text(
        "SELECT IFNULL(group_concat(t, ' '), '') FROM (SELECT subject_id || '/' || source || "
        "IFNULL('/' || confidence, '') AS t FROM photo_subjects WHERE photo_id = 30 ORDER BY "
        "subject_id)");
  }
  // "source/subject/threshold/old-or-new" of face 42.
  std::string face() {
    // NULLs become "-", since a single NULL would make the whole concatenation NULL. A confirmed
    // face reads "confirmed/1/0.55/new", a rejected one "rejected/1/0.1/old" with its earlier
    // stamp intact.
    return text(
        "SELECT match_source || '/' || IFNULL(matched_subject_id, '-') || '/' || "
        "IFNULL(confirmed_threshold, '-') || '/' || CASE confirmed_at WHEN '2000-01-01 00:00:00' "
        "THEN 'old' ELSE 'new' END FROM face_detections WHERE id = 42");
  }
  std::vector<std::string> lines;
};

// A tag of the old subject goes when no other face on the photo needs it. Faces that are
// 'confirmed' or 'reassigned' count as needing it; one still on 'auto' or of another subject does
// not, and a manual tag of the old subject stays in any case. The subject being confirmed or
// assigned ends with an 'auto_approved' tag, even where a manual one stood.
TEST_F(ReviewDecisionsTest, TagsAndFaceStateTable) {
  struct Case {
    const char* name;
    const char* start_tags;          // SQL values (subject, source) on photo 30, or ""
    std::optional<int64_t> subject;  // face 42's suggestion
    const char* other_faces;  // SQL values (subject, source) of more faces on photo 30, or ""
    Decision decision;
    // Read for a reassign; the 0 in the confirm and reject rows is a filler.
    int64_t new_subject;
    const char* tags;
    const char* face;
  };
  const std::vector<Case> cases = {
      {"confirm replaces a manual tag", "(1, 'manual')", 1, "", Decision::Confirm, 0,
       "1/auto_approved", "confirmed/1/0.55/new"},
      {"confirm without any tag", "", 1, "", Decision::Confirm, 0, "1/auto_approved",
       "confirmed/1/0.55/new"},
      {"reject of the only accepted face", "(1, 'auto_approved')", 1, "", Decision::Reject, 0, "",
       "rejected/1/0.1/old"},
      {"reject of one of two accepted faces", "(1, 'auto_approved')", 1, "(1, 'confirmed')",
       Decision::Reject, 0, "1/auto_approved", "rejected/1/0.1/old"},
      {"a face still 'auto' does not count", "(1, 'auto_approved')", 1, "(1, 'auto')",
       Decision::Reject, 0, "", "rejected/1/0.1/old"},
      {"a face of another subject does not count", "(1, 'auto_approved')", 1,
       "(2, 'auto_approved')", Decision::Reject, 0, "", "rejected/1/0.1/old"},
      {"reject removes a cloud tag", "(1, 'aws_auto_approved')", 1, "", Decision::Reject, 0, "",
       "rejected/1/0.1/old"},
      {"reject keeps a manual tag", "(1, 'manual')", 1, "", Decision::Reject, 0, "1/manual",
       "rejected/1/0.1/old"},
      {"reject without suggestion", "(1, 'auto_approved')", std::nullopt, "", Decision::Reject, 0,
       "1/auto_approved", "rejected/-/0.1/old"},
      {"reassign moves the tag", "(1, 'auto_approved')", 1, "", Decision::Reassign, 2,
       "2/auto_approved", "reassigned/2/0.55/new"},
      {"reassign keeps a tag another accepted face needs", "(1, 'auto_approved')", 1,
       "(1, 'reassigned')", Decision::Reassign, 2, "1/auto_approved 2/auto_approved",
       "reassigned/2/0.55/new"},
      {"reassign drops the tag when the other face is 'auto'", "(1, 'auto_approved')", 1,
       "(1, 'auto')", Decision::Reassign, 2, "2/auto_approved", "reassigned/2/0.55/new"},
      {"reassign keeps a manual tag of the old subject", "(1, 'manual'), (2, 'manual')", 1, "",
       Decision::Reassign, 2, "1/manual 2/auto_approved", "reassigned/2/0.55/new"},
      {"reassign to itself", "(1, 'auto_approved')", 1, "(1, 'confirmed')", Decision::Reassign, 1,
       "1/auto_approved", "reassigned/1/0.55/new"},
      {"reassign of a face without suggestion", "", std::nullopt, "", Decision::Reassign, 2,
       "2/auto_approved", "reassigned/2/0.55/new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores face 42 to an accepted state with the old stamp and removes the extra faces and
    // tags, so no case depends on the one before it.
    exec(
        "DELETE FROM photo_subjects; DELETE FROM face_detections WHERE id != 42;"
        "UPDATE face_detections SET match_source = 'auto_approved', confirmed_threshold = 0.1, "
        "confirmed_at = '2000-01-01 00:00:00', matched_subject_id = " +
        (c.subject ? std::to_string(*c.subject) : std::string("NULL")) + " WHERE id = 42;");
    // SQLite names the columns of a bare VALUES list column1 and column2, which lets a case spell
    // out just subject and source while the photo id is added here. An empty text is skipped
    // because "VALUES " with nothing after it is not valid SQL.
    if (*c.start_tags)
      exec(std::string("INSERT INTO photo_subjects (photo_id, subject_id, source) SELECT 30, "
                       "column1, column2 FROM (VALUES ") +
           c.start_tags + ")");
    if (*c.other_faces)
      exec(std::string("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, "
                       "embedding, matched_subject_id, match_source) SELECT 30, 0, 0, 0.1, 0.1, "
                       "x'00', column1, column2 FROM (VALUES ") +
           c.other_faces + ")");
    auto done = decide(c.decision, 42, c.new_subject);
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(tags(), c.tags);
    EXPECT_EQ(face(), c.face);
  }
}

// Every failing decision must leave the tags, the face and its stamp as they were. Some fail
// before a write, the others in the middle of the transaction, where a rollback has to undo the
// steps already done.
TEST_F(ReviewDecisionsTest, FailuresLeaveNothingBehind) {
  exec(
      "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (30, 1, 'auto_approved');"
      "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) "
      "VALUES (43, 30, 0, 0, 0.1, 0.1, x'00');");
  const std::string tags_before = tags(), face_before = face();
  struct Case {
    Decision decision;
    int64_t detection;
    int64_t subject;
    const char* error;
  };
  // Face 43 has no suggested subject, so there is nothing to confirm; rejecting or reassigning
  // such a face is allowed. Subject 77 does not exist, so the reassign fails on the foreign key.
  const std::vector<Case> cases = {
      {Decision::Confirm, 999, 0, "detection 999 not found"},
      {Decision::Reject, 999, 0, "detection 999 not found"},
      {Decision::Reassign, 999, 2, "detection 999 not found"},
      {Decision::Confirm, 43, 0, "detection has no candidate match"},
      // The old tag is gone only inside the rolled-back transaction.
      {Decision::Reassign, 42, 77, "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto done = decide(c.decision, c.detection, c.subject);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain(), c.error);
    EXPECT_EQ(tags(), tags_before);
    EXPECT_EQ(face(), face_before);
    EXPECT_EQ(text("SELECT match_source FROM face_detections WHERE id = 43"), "auto");
  }

  // A confirm whose tag cannot be written does not end confirmed but untagged.
  exec(
      "CREATE TRIGGER no_tags BEFORE INSERT ON photo_subjects BEGIN SELECT RAISE(ABORT, "
      "'tags are locked'); END;");
  auto done = decide(Decision::Confirm, 42);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().outermost(), "tags are locked");
  EXPECT_EQ(tags(), tags_before);
  EXPECT_EQ(face(), face_before);
  auto w = pool().writer();
  // Autocommit is off as long as a transaction is open, so true here means that the failed confirm
  // ended its own.
  EXPECT_TRUE(w->autocommit()) << "the transaction was left open";
}

// Alternates are found by the detection id in their path, whichever subject they belong to. The
// match has to be exact: 'alternate:detection_id=420' begins with the text for 42 and must
// survive.
TEST_F(ReviewDecisionsTest, RejectAndReassignDropTheFacesAlternate) {
  const std::string kTarget = "quillmar_desktop_lib::processing::detect ";
  auto add_alternates = [&] {
    exec(
        "DELETE FROM face_embeddings;"
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES "
        "(1, x'00', 'alternate:detection_id=42'), (2, x'00', 'alternate:detection_id=42'), "
        "(1, x'00', 'alternate:detection_id=420'), (1, x'00', '/heads/robin.jpg'), "
        "(1, x'00', NULL);");
  };
  // '/' sorts before 'a', which puts the headshot first. The row with a NULL path is left out of
  // this text, so the final count of 3 is what proves that it survived.
  const std::string left = "/heads/robin.jpg alternate:detection_id=420";
  auto remaining = [&] {
    return text(
        "SELECT group_concat(source_image_path, ' ') FROM (SELECT source_image_path FROM "
        "face_embeddings WHERE source_image_path IS NOT NULL ORDER BY source_image_path)");
  };

  add_alternates();
  ASSERT_TRUE(decide(Decision::Reject, 42));
  EXPECT_EQ(remaining(), left);
  EXPECT_EQ(lines, std::vector<std::string>{
                       kTarget + "reject: removed 2 alternate embedding(s) for detection 42"});

  lines.clear();
  // Rejecting an already rejected face succeeds again, and the log line is tied to rows really
  // removed.
  ASSERT_TRUE(decide(Decision::Reject, 42));  // nothing left to remove: no line
  EXPECT_TRUE(lines.empty());

  add_alternates();
  ASSERT_TRUE(decide(Decision::Reassign, 42, 2));
  EXPECT_EQ(remaining(), left);
  EXPECT_EQ(lines, std::vector<std::string>{
                       kTarget + "reassign: removed 2 stale alternate(s) for detection 42"});
  EXPECT_EQ(text("SELECT COUNT(*) FROM face_embeddings"), "3");
}

// A 200 x 100 stored grid: grey, a skin-coloured face at (0.1, 0.1, 0.2, 0.2), red below it on
// the left (x < 80) and blue elsewhere below. Tagged Orientation 6: read upright, the same box
// would put the chest mostly over blue, so a red sample shows the stored grid was used.
void write_turned_kit_photo(const std::filesystem::path& path) {
  // Starts as mid-grey everywhere; the loops paint the face and the area below it. The box (0.1,
  // 0.1, 0.2, 0.2) of a 200 x 100 grid covers x 20 to 59 and y 10 to 29, which is the
  // skin-coloured patch.
  image::RgbPixels px{200, 100, std::vector<uint8_t>(200 * 100 * 3, 128)};
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) {
      uint8_t* p = &px.data[(size_t(y) * 200 + x) * 3];
      if (y >= 10 && y < 30 && x >= 20 && x < 60) p[0] = 200, p[1] = 170, p[2] = 150;
      if (y >= 30) {
        if (x < 80)
          p[0] = 255, p[1] = 0, p[2] = 0;
        else
          p[0] = 0, p[1] = 0, p[2] = 255;
      }
    }
  const auto png = path.parent_path() / "kit.png";
  testing::write_png(png, px);
  // The picture goes through a PNG file to get the decoded form that encode_jpeg takes. The ASSERT
  // macros need a void function, and a failure here ends this helper, not the test that called it.
  auto decoded = image::decode_image_file(png);
  ASSERT_TRUE(decoded);
  auto jpeg = image::encode_jpeg(*decoded, 95);
  ASSERT_TRUE(jpeg);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(jpeg->data(), 1, jpeg->size(), f);
  std::fclose(f);
  // The '#' makes exiftool take 6 as the raw tag value and not as a description. The pixels stay
  // as stored; only the tag asks for a turn.
  testing::exiftool_write(path, {"-Orientation#=6"});
}

// Three confirms share the setup: face 45 gives a sample, 46 lies on a photo that cannot be
// decoded, and 47 belongs to a subject without a category. All three must succeed, because the
// sample is an extra to the decision.
TEST_F(ReviewDecisionsTest, ConfirmSamplesTheKitColourOnTheStoredGrid) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  const auto photo = dir() / "turned.jpg";
  write_turned_kit_photo(photo);
  exec(
      "INSERT INTO categories (id, organization_id, name) VALUES (7, 1, 'Varsity');"
      "UPDATE subjects SET category_id = 7 WHERE id = 1;"
      "INSERT INTO job_photos (id, job_id, file_path) VALUES (32, 5, '" +
      photo.string() +
      "');"
      "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
      "matched_subject_id, match_source) VALUES (45, 32, 0.1, 0.1, 0.2, 0.2, x'00', 1, 'auto'),"
      "(46, 30, 0.1, 0.1, 0.2, 0.2, x'00', 1, 'auto'), (47, 32, 0.1, 0.1, 0.2, 0.2, x'00', 2, "
      "'auto');");
  const EmbedStep no_embed = [](int64_t) {};
  const std::string target = "quillmar_desktop_lib::processing::detect ";

  ASSERT_TRUE(commands::confirm_face(pool(), app(), 45, no_embed));
  // The high byte of the colour is red, so f80808 comes from the red area below the face; read
  // upright, blue would prevail. The row also ties the sample to its category and detection.
  EXPECT_EQ(text("SELECT group_concat(printf('%06x/%d/%s/%d', color_rgb, category_id, source, "
                 "face_detection_id)) FROM category_color_samples"),
            "f80808/7/confirmed/45");
  EXPECT_EQ(lines, std::vector<std::string>{
                       target + "confirm color sample: detection 45 subject 1 cat 7 → #f80808"});

  // A photo that cannot be decoded is logged and skipped; the confirm still succeeds.
  lines.clear();
  ASSERT_TRUE(commands::confirm_face(pool(), app(), 46, no_embed));
  ASSERT_EQ(lines.size(), 1u);
  // Only the beginning is compared, as the decoder's own reason follows it.
  EXPECT_TRUE(lines[0].starts_with(
      target + "confirm color sample: image decode failed for /s/a.jpg — skipping: "))
      << lines[0];

  // A subject without category takes no sample and logs nothing.
  lines.clear();
  ASSERT_TRUE(commands::confirm_face(pool(), app(), 47, no_embed));
  // Photo 32 can be decoded, so it is the missing category of subject 2 that stops the sampling,
  // before anything is logged.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 1);
  EXPECT_EQ(text("SELECT match_source FROM face_detections WHERE id = 47"), "confirmed");
}

// The stamper records the tags it finds at the moment it is called. Were the step run before the
// decision's writes, the confirm would record no tag at all, and the reassign would still show
// subject 1.
TEST_F(ReviewDecisionsTest, EmbedStepRunsOnceAfterTheTagsWereWritten) {
  exec(
      "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) "
      "VALUES (43, 31, 0, 0, 0.1, 0.1, x'00');");
  std::vector<std::string> stamped;  // "photo: tags at that moment"
  PhotoStamper stamper = [&](int64_t photo_id) -> Result<templates::StampResult> {
    stamped.push_back(std::to_string(photo_id) + ": " + tags());
    return templates::StampResult{};
  };
  commands::EmbedStep embed = [&](int64_t id) { embed_on_confirm(pool(), app(), id, stamper); };

  ASSERT_TRUE(commands::confirm_face(pool(), app(), 42, embed));
  EXPECT_EQ(stamped, std::vector<std::string>{"30: 1/auto_approved"});
  ASSERT_TRUE(commands::reassign_face(pool(), 42, 2, embed));
  // Comparing the full history shows that the reassign added a single entry, on photo 30 and
  // already with the tag of the new subject.
  EXPECT_EQ(stamped, (std::vector<std::string>{"30: 1/auto_approved", "30: 2/auto_approved"}));

  // A refused decision writes no file.
  EXPECT_FALSE(commands::confirm_face(pool(), app(), 43, embed));
  EXPECT_FALSE(commands::reassign_face(pool(), 42, 77, embed));
  EXPECT_EQ(stamped.size(), 2u);
}

}  // namespace
}  // namespace quillmar::processing
