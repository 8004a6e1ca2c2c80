// A subject's references on a real database: the list with alternates resolved to their
// detection, delete, the counts, the folder walk and the enrolment through the gate with the
// generated models.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

#include "commands/dispatch.h"
#include "commands/review/enroll_folder.h"
#include "commands/review/subject_embeddings.h"
#include "support/face_photos.h"
#include "support/test_db.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

// Checks how a subject's face references are listed, counted, deleted and enrolled from a folder,
// on a real test database. The first test covers only the text form that links a reference to a
// detection; the others share a fixture that looks commands up by name and runs them. Enrolment
// reports through events, which the fixture's sink collects in a list under a mutex, so a test
// must not hold that mutex while it runs a command. Enrolment needs an engine to be managed on the
// app first, and one test runs it without an engine to see the refusal.
TEST(AlternatePath, ParseTable) {
  // The prefix must match exactly from the first character, followed by at most one sign and then
  // digits to the end. Leading zeros are fine, blanks are not. The range is that of int64:
  // -9223372036854775808 still fits, while 9223372036854775808 is one above the maximum and yields
  // nothing.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"alternate:detection_id=42", 42},
      {"alternate:detection_id=-7", -7},
      {"alternate:detection_id=+5", 5},
      {"alternate:detection_id=007", 7},
      {"alternate:detection_id=-9223372036854775808", INT64_MIN},
      {"alternate:detection_id=9223372036854775808", std::nullopt},
      {"alternate:detection_id=", std::nullopt},
      {"alternate:detection_id=+", std::nullopt},
      {"alternate:detection_id=-", std::nullopt},
      {"alternate:detection_id=+-5", std::nullopt},
      {"alternate:detection_id=4a", std::nullopt},
      {"alternate:detection_id= 4", std::nullopt},
      {"alternate:detection_id=4 ", std::nullopt},
      {"Alternate:detection_id=4", std::nullopt},
      {"/photos/alternate:detection_id=4", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parse_alternate_detection_id(text), want) << text;
}

// Holds the state one test shares with the commands it runs: database, scratch folder, app handle
// and the progress events received so far. The scratch folder is separate from the database's own
// folder, where thumbnails are written.
struct SubjectReferences : ::testing::Test {
  testing::TestDb db;
  testing::TempDir dir;
  // Built from db, so it has to be declared after it: members are initialised in the order of
  // declaration.
  AppHandle app = db.app();
  // Guards progress, since events may arrive on a thread other than the test's.
  std::mutex mutex;
  std::vector<Json> progress;

  void SetUp() override {
    // Only enroll-progress events are kept; others are dropped, so the counts in the tests are not
    // disturbed by them.
    app.set_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mutex);
      if (name == "enroll-progress") progress.push_back(*parse_json(payload));
    });
    // The three subjects differ in their thumbnail: none, only blanks, and a path. The enrolment
    // test uses the last two to tell when a thumbnail is filled in and when it is left alone.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO subjects (id, external_id, display_name, organization_id, thumbnail_path) VALUES
  (1, 'a', 'Ann', 1, NULL), (2, 'b', 'Bob', 1, '   '), (3, 'c', 'Cy', 1, '/kept.jpg');
)SQL");
  }
  // ASSERT leaves only this helper, not the test that called it, so a failed statement is reported
  // and the test carries on.
  void exec(const std::string& sql) {
    auto r = db.pool().writer()->exec(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }
  std::string rows(const std::string& sql) { return testing::query_rows(db.pool(), sql); }

  // Goes through the command table, so it also proves that the name is registered with a body. An
  // unknown name becomes an ordinary error instead of a null dereference.
  Result<Json> call(const std::string& name, Json args) {
    const CommandEntry* entry = find_command(name);
    if (!entry || !entry->body) return fail("no body for " + name);
    CommandContext ctx(name, std::move(args), app);
    return entry->body(ctx);
  }
  // Reading r.error() is fine here because gtest evaluates the streamed message only when the
  // check fails. A failed command yields a null Json.
  Json ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().chain();
    return r ? *r : Json();
  }
  // Takes the mutex itself, and std::mutex cannot be locked twice by one thread, so callers must
  // not hold it. Each entry looks like "one.jpg ok".
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Json& p : progress)
      out.push_back(fs::path(p["current_path"].get<std::string>()).filename().string() + " " +
                    p["current_status"].get<std::string>());
    return out;
  }
};

TEST_F(SubjectReferences, ListDeleteAndCounts) {
  // The creation times run against the ids, so newest first gives 2, 3, 4, 5, 1. Row 6 belongs to
  // Bob and must stay out of Ann's list.
  exec(R"SQL(
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Job', 1);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/job/p1.jpg');
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) VALUES (9, 1, 0.1, 0.2, 0.3, 0.4, x'00');
INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path, quality_score, created_at) VALUES
  (1, 1, x'00', '/head.jpg', 0.9, '2026-01-01 00:00:01'),
  (2, 1, x'00', 'alternate:detection_id=9', 0.8, '2026-01-01 00:00:05'),
  (3, 1, x'00', 'alternate:detection_id=42', NULL, '2026-01-01 00:00:04'),
  (4, 1, x'00', NULL, NULL, '2026-01-01 00:00:03'),
  (5, 1, x'00', 'alternate:detection_id=4a', 0.5, '2026-01-01 00:00:02'),
  (6, 2, x'00', '/b.jpg', 0.7, '2026-01-01 00:00:00');
)SQL");
  const Json list = ok("processing_list_subject_embeddings", {{"subjectId", 1}});
  ASSERT_EQ(list.size(), 5u);
  // The path text names detection 9, and the photo path and box come from that detection and its
  // photo.
  EXPECT_EQ(
      list[0].dump(),
      R"({"id":2,"subject_id":1,"source_image_path":"alternate:detection_id=9","quality_score":0.8,"created_at":"2026-01-01 00:00:05","detection_id":9,"photo_path":"/job/p1.jpg","bbox_x":0.1,"bbox_y":0.2,"bbox_w":0.3,"bbox_h":0.4})");
  // A deleted detection keeps its id with an empty photo and box.
  EXPECT_EQ(list[1]["detection_id"], 42);
  EXPECT_EQ(list[1]["photo_path"], nullptr);
  EXPECT_EQ(list[1]["bbox_w"], nullptr);
  EXPECT_EQ(list[1]["quality_score"], nullptr);
  // Row 4 has no source path at all, so there is nothing to parse and no detection.
  EXPECT_EQ(list[2]["source_image_path"], nullptr);
  EXPECT_EQ(list[2]["detection_id"], nullptr);
  // Row 5 ends in "4a", which does not parse; the reference stays in the list but has no detection
  // id.
  EXPECT_EQ(list[3]["detection_id"], nullptr);
  EXPECT_EQ(list[4]["id"], 1);
  EXPECT_EQ(list[4]["detection_id"], nullptr);

  // Subject 3 has no references and is absent from this list, while the single count below answers
  // 0 for it.
  EXPECT_EQ(ok("processing_subject_embedding_counts", Json::object()).dump(),
            R"([{"subject_id":1,"count":5},{"subject_id":2,"count":1}])");
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", 1}}), 5);
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", 3}}), 0);
  EXPECT_EQ(ok("processing_delete_subject_embedding", {{"embeddingId", 3}}), nullptr);
  // Deleting the same id again still succeeds, and the count drops by one only, from 5 to 4.
  EXPECT_EQ(ok("processing_delete_subject_embedding", {{"embeddingId", 3}}), nullptr);
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", 1}}), 4);
  EXPECT_EQ(ok("processing_list_subject_embeddings", {{"subjectId", 3}}), Json::array());

  exec("DELETE FROM face_embeddings");
  EXPECT_EQ(ok("processing_subject_embedding_counts", Json::object()), Json::array());
  // The text "1" is not converted to a number.
  auto bad = call("processing_subject_embedding_count", {{"subjectId", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(),
            "invalid args `subjectId` for command `processing_subject_embedding_count`: invalid "
            "type: string \"1\", expected i64");
  // With the table gone the command must fail, so a database error cannot pass for an empty list.
  exec("DROP TABLE face_embeddings");
  EXPECT_FALSE(call("processing_subject_embedding_counts", Json::object()));
}

TEST_F(SubjectReferences, WalkTakesPhotosAtTheAskedDepthWithoutFollowingLinks) {
  const fs::path root = dir / "walk";
  testing::write_file(root / "a.jpg", "x");
  testing::write_file(root / "b.CR2", "x");
  testing::write_file(root / "notes.txt", "x");
  testing::write_file(root / ".hidden.png", "x");
  testing::write_file(root / "sub" / "c.jpeg", "x");
  testing::write_file(root / "sub" / "deeper" / "d.nef", "x");
  // The target is a valid photo inside the tree, yet the link appears in neither listing.
  fs::create_symlink(root / "a.jpg", root / "link.jpg");
  // Points back at the root, so a walk that followed it would go round in a cycle.
  fs::create_directory_symlink(root, root / "sub" / "loop");
  testing::write_file(dir / "texts" / "readme.txt", "x");

  // A path with an extension is taken for a single file and shown relative to its parent, since
  // relative to itself it would read ".". Folders passed in must therefore have no dot in their
  // name. Sorting is needed because directory order is not fixed.
  auto names = [&](const fs::path& folder, bool recursive) {
    std::vector<std::string> out;
    for (const auto& p : list_enrolment_photos(folder, recursive))
      out.push_back(
          fs::relative(p, folder.has_extension() ? folder.parent_path() : folder).string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Extensions match in upper case too, and a leading dot does not hide a file.
  EXPECT_EQ(names(root, false), (std::vector<std::string>{".hidden.png", "a.jpg", "b.CR2"}));
  EXPECT_EQ(names(root, true), (std::vector<std::string>{".hidden.png", "a.jpg", "b.CR2",
                                                         "sub/c.jpeg", "sub/deeper/d.nef"}));
  EXPECT_EQ(names(root / "a.jpg", false), std::vector<std::string>{"a.jpg"});
  // A file of another kind and a missing folder both give an empty list rather than an error.
  EXPECT_TRUE(names(root / "notes.txt", false).empty());
  EXPECT_TRUE(names(dir / "missing", true).empty());
  EXPECT_TRUE(names(dir / "texts", true).empty());
}

TEST_F(SubjectReferences, EnrolmentAddsThenGates) {
  // The models go directly into the scratch folder, beside the enrolment folder and not in it, so
  // the walk does not meet them.
  testing::manage_engine(app, testing::jersey_reading_models(dir.path()));
  const fs::path folder = dir / "enrol";
  testing::write_file(folder / "one.jpg", testing::face_jpeg());
  testing::write_file(folder / "blank.jpg", testing::face_jpeg({}));
  // The extension gets it scanned and the content makes it fail, which is the one error expected
  // below.
  testing::write_file(folder / "raw.cr2", "not really a raw file");
  testing::write_file(folder / "notes.txt", "x");
  testing::write_file(folder / "sub" / "two.jpg", testing::face_jpeg());

  // Subject 2's thumbnail text is blank: the first accepted photo gives it one.
  const Json first = ok("processing_enroll_subject_from_folder",
                        {{"subjectId", 2}, {"folder", folder.string()}, {"recursive", false}});
  // Three files are scanned: one added, one without a face, one error. The text file is not
  // counted, and sub/two.jpg is left out because the walk is not recursive.
  EXPECT_EQ(
      first.dump(),
      R"({"subject_id":2,"files_scanned":3,"embeddings_added":1,"no_face":1,"errored":1,"gated":0})");
  auto sorted = statuses();
  // Sorted because the test does not depend on which photo finishes first.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"blank.jpg no_face", "one.jpg ok", "raw.cr2 error"}));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(progress.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(progress[i]["total"], 3);
      // Whatever the photo order, completed must rise 1, 2, 3 from event to event.
      EXPECT_EQ(progress[i]["completed"], i + 1);
      EXPECT_EQ(progress[i]["subject_id"], 2);
      const bool with_message = progress[i]["current_status"] == "error";
      EXPECT_EQ(progress[i]["error_message"].is_string(), with_message) << progress[i].dump();
    }
    // Leaves only events of the next run in the list. The block then ends and releases the mutex,
    // which the sink needs during that run.
    progress.clear();
  }
  // The path is compared inside the SQL, so a match prints as 1 and the expected text does not
  // depend on the scratch folder.
  EXPECT_EQ(rows("SELECT source_image_path = '" + (folder / "one.jpg").string() +
                 "', quality_score > 0.5, model_version FROM face_embeddings WHERE subject_id = 2"),
            "1 1 adaface_ir101_ft_v5");
  EXPECT_EQ(rows("SELECT thumbnail_path FROM subjects WHERE id = 2"),
            (db.dir().path() / "thumbnails" / "2.jpg").string());

  // Again, recursively: the same face is nearly identical to the stored reference every time.
  const Json second = ok("processing_enroll_subject_from_folder",
                         {{"subjectId", 2}, {"folder", folder.string()}, {"recursive", true}});
  // The recursive walk adds sub/two.jpg, making four files. It holds the same face as one.jpg, so
  // both are gated; the blank and the broken file end as before.
  EXPECT_EQ(second["files_scanned"], 4);
  EXPECT_EQ(second["embeddings_added"], 0);
  EXPECT_EQ(second["gated"], 2);
  {
    std::lock_guard lock(mutex);
    for (const Json& p : progress) {
      if (p["current_status"] != "gated") continue;
      // Searching backwards from position 0 tests for a prefix only, so the message may go on
      // after the similarity.
      EXPECT_EQ(p["error_message"].get<std::string>().rfind(
                    "Nearly identical to an existing reference (similarity 1.00)", 0),
                0u);
    }
  }

  // A subject with a thumbnail keeps it; a single file enrols that file.
  EXPECT_EQ(ok("processing_enroll_subject_from_folder", {{"subjectId", 3},
                                                         {"folder", (folder / "one.jpg").string()},
                                                         {"recursive", false}})["embeddings_added"],
            1);
  EXPECT_EQ(rows("SELECT thumbnail_path FROM subjects WHERE id = 3"), "/kept.jpg");

  // A subject that does not exist passes the gate and fails the insert: the command fails.
  auto missing = call("processing_enroll_subject_from_folder",
                      {{"subjectId", 99}, {"folder", folder.string()}, {"recursive", false}});
  // The failed insert is not counted as one more errored photo; it ends the whole command.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().outermost().find("FOREIGN KEY"), std::string::npos)
      << missing.error().outermost();
}

TEST_F(SubjectReferences, EnrolmentAtTheAlternateCapOrWithoutAnEngine) {
  const fs::path folder = dir / "enrol";
  testing::write_file(folder / "one.jpg", testing::face_jpeg());
  testing::write_file(folder / "two.png", testing::face_jpeg());
  // No engine: every photo is an error with the message, which has no period.
  const Json none = ok("processing_enroll_subject_from_folder",
                       {{"subjectId", 1}, {"folder", folder.string()}, {"recursive", false}});
  // Both photos count as scanned and as errors, and the command itself still succeeds.
  EXPECT_EQ(none["errored"], 2);
  EXPECT_EQ(none["files_scanned"], 2);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]["error_message"],
              "Local engine unavailable — detection requires the on-device models");
    // Empties the list so that the check after the missing folder sees only that run.
    progress.clear();
  }
  // A missing folder: zeros and no event.
  EXPECT_EQ(
      ok("processing_enroll_subject_from_folder",
         {{"subjectId", 1}, {"folder", (dir / "nowhere").string()}, {"recursive", true}})
          .dump(),
      R"({"subject_id":1,"files_scanned":0,"embeddings_added":0,"no_face":0,"errored":0,"gated":0})");
  EXPECT_TRUE(statuses().empty());

  // The engine is added only now, so the same two photos get past detection and reach the gate.
  testing::manage_engine(app, testing::jersey_reading_models(dir.path()));
  // Three alternates fill the limit of 3. No detections with these ids were inserted here, so the
  // limit goes by the stored references and not by detections that still exist.
  exec(R"SQL(
INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES
  (1, x'00', 'alternate:detection_id=1'), (1, x'00', 'alternate:detection_id=2'),
  (1, x'00', 'alternate:detection_id=3');
)SQL");
  const Json capped = ok("processing_enroll_subject_from_folder",
                         {{"subjectId", 1}, {"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(capped["gated"], 2);
  // Held until the test ends, which works because no command runs after this point. Entry 0
  // belongs to the capped run, as the list was cleared and the missing folder sent no event.
  std::lock_guard lock(mutex);
  EXPECT_EQ(progress[0]["error_message"],
            "Reference limit reached (3) for this subject — remove one in the References panel "
            "before adding another.");
}

}  // namespace
}  // namespace quillmar
