// Headshot indexing and the thumbnail embedding on a real database with the generated models
// (faces are bright grid cells; the jersey pair reads "23"): every outcome, the rows written,
// the events, the Person-ID rule, and the start-up heal over two organizations.

#include "processing/index_headshots.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "processing/index_headshots_heal.h"
#include "support/face_photos.h"
#include "support/test_db.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using processing::IndexHeadshotInput;

// Records the events of an app. They can arrive from another thread, as in the delayed heal, so
// the mutex guards seen in the sink and in both readers.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> seen;

  // The sink keeps a pointer to this object, so it must stay in place while the app can send
  // events. Each payload must be valid JSON, since the parsed value is used without a check.
  void listen(AppHandle& app) {
    app.set_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(name), *parse_json(payload));
      changed.notify_all();
    });
  }
  // Returns copies in order of arrival, so the caller can inspect them without holding the lock.
  std::vector<Json> named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [n, payload] : seen)
      if (n == name) out.push_back(payload);
    return out;
  }
  // Looks through everything recorded so far, so an event sent before the call counts too and
  // cannot be missed. Returns false when the limit passes without one.
  bool wait_for(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& e : seen)
        if (e.first == name) return true;
      return false;
    });
  }
};

// Parse errors and decode errors come back through the same result, so a test can check either by
// its chain.
Result<std::vector<IndexHeadshotInput>> decode_items(std::string_view text) {
  auto json = parse_json(std::string(text));
  if (!json) return tl::unexpected(json.error());
  return decode_json<std::vector<IndexHeadshotInput>>(*json);
}

// An item may be an object, where an unknown key is ignored, or an array of exactly three strings
// in the order path, name, id.
TEST(HeadshotItems, DecodeTable) {
  auto ok = decode_items(
      R"([{"file_path": "/a.jpg", "display_name": "Ann", "external_id": "7", "extra": 1},
          ["/b.jpg", "Bob", "8"]])");
  ASSERT_TRUE(ok) << ok.error().chain();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].external_id, "7");
  EXPECT_EQ((*ok)[1].file_path, "/b.jpg");
  EXPECT_EQ((*ok)[1].display_name, "Bob");

  // A numeric external_id is refused, not turned into text. Arrays that are too short and too long
  // are told apart by their messages.
  const std::pair<const char*, const char*> bad[] = {
      {R"([{"file_path": "/a", "display_name": "A", "external_id": "1", "external_id": "2"}])",
       "duplicate key `external_id`"},
      {R"([{"file_path": "/a", "display_name": "A", "external_id": 1}])",
       "invalid type: integer `1`, expected a string"},
      {R"([{"file_path": "/a", "display_name": "A"}])", "missing field `external_id`"},
      {R"([["/a", "A"]])", "invalid length 2, expected struct IndexHeadshotInput with 3 elements"},
      {R"([["/a", "A", "1", "x"]])", "invalid length 4, expected fewer elements in array"},
      {R"(["/a"])", "invalid type: string \"/a\", expected struct IndexHeadshotInput"},
  };
  for (const auto& [text, message] : bad) {
    auto r = decode_items(text);
    ASSERT_FALSE(r) << text;
    // The text is searched for in the whole chain, because it need not be the outermost message.
    EXPECT_NE(r.error().chain().find(message), std::string::npos)
        << text << " -> " << r.error().chain();
  }
}

TEST(HeadshotItems, BestFaceIsTheHighestScoreWithTiesToTheLater) {
  // Only the score is set, as the choice is expected to depend on nothing else.
  auto faces = [](std::initializer_list<double> scores) {
    std::vector<face::AnalyzedFace> out;
    for (double s : scores) {
      face::AnalyzedFace f;
      f.score = s;
      out.push_back(f);
    }
    return out;
  };
  // The number is the index of the expected face, with -1 for none. In 0.5, 0.9, 0.9, 0.1 the two
  // best are equal and the later one, index 2, wins.
  const std::pair<std::vector<face::AnalyzedFace>, int> cases[] = {
      {faces({0.91, 0.88}), 0}, {faces({0.88, 0.88}), 1}, {faces({0.5, 0.9, 0.9, 0.1}), 2},
      {faces({0.7}), 0},        {faces({}), -1},
  };
  for (const auto& [list, want] : cases) {
    // The result points into the list, so subtracting the start gives the index. An empty list
    // gives null.
    const face::AnalyzedFace* got = processing::best_face(list);
    EXPECT_EQ(got ? int(got - list.data()) : -1, want);
  }
  processing::IndexHeadshotOutcome outcome;
  outcome.face_confidence = std::nan("");
  // JSON has no NaN, so such a confidence is written as null.
  EXPECT_EQ(outcome.to_json()["face_confidence"], nullptr);
}

// The fixture starts without an engine, so a test can check that case first and then call
// with_engine.
struct Headshots : ::testing::Test {
  testing::TestDb db;
  testing::TempDir dir;
  AppHandle app = db.app();
  Events events;
  fs::path photos = dir / "photos";

  void SetUp() override {
    events.listen(app);
    testing::write_file(photos / "face.jpg", testing::face_jpeg());
    testing::write_file(photos / "other.jpg", testing::face_jpeg({{96, 160, 2}}));
    // JPEG data under a .gif name: a face can be found in it, but the name decides that it gets no
    // thumbnail.
    testing::write_file(photos / "face.gif", testing::face_jpeg());
    testing::write_file(photos / "blank.jpg", testing::face_jpeg({}));
    testing::write_file(photos / "broken.jpg", "not a jpeg");
    // The names mix upper and lower case so that the heal's order can be tested. Subject 100 is in
    // category 6 while the batch uses category 5, which shows that a Person ID is unique in the
    // organization and not just in a category.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'north'), (2, 'South'), (3, 'Empty');
INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Team'), (6, 1, 'Staff');
INSERT INTO subjects (id, external_id, display_name, organization_id, category_id) VALUES (100, 'taken', 'Old', 1, 6);
)SQL");
  }
  void with_engine() { testing::manage_engine(app, testing::jersey_reading_models(dir.path())); }
  void exec(const std::string& sql) {
    auto r = db.pool().writer()->exec(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }
  // Gives the result as one string, with columns separated by spaces, rows by " | " and NULL
  // spelled out.
  std::string rows(const std::string& sql) { return testing::query_rows(db.pool(), sql); }

  std::string photo(const std::string& name) { return (photos / name).string(); }
};

TEST_F(Headshots, IndexesABatchWithEveryOutcome) {
  with_engine();
  processing::HeadshotBatch batch;
  batch.organization_id = 1;
  batch.category_id = 5;
  // Person IDs are compared exactly, so "a1" and "A1 " are new beside "A1". The second "A1"
  // collides with a subject created earlier in this same batch. The first "N1" has no face and
  // creates nothing, so the ID is still free for the second try.
  batch.items = {
      {photo("face.jpg"), "Ann", "A1"},          {photo("other.jpg"), "Ann twice", "A1"},
      {photo("blank.jpg"), "Blank", "B1"},       {photo("broken.jpg"), "Broken", "C1"},
      {photo("face.gif"), "Gif", "a1"},          {photo("other.jpg"), "Trailing", "A1 "},
      {photo("face.jpg"), "Elsewhere", "taken"}, {photo("blank.jpg"), "First try", "N1"},
      {photo("other.jpg"), "Second try", "N1"},
  };
  const auto result = processing::index_headshots(app, db.pool(), batch);
  const Json j = result.to_json();
  EXPECT_EQ(j["total"], 9);
  // The four are A1, a1, "A1 " and the second N1. With 2 duplicates, 2 without a face and 1 error
  // they make up the 9 items, as each item has exactly one outcome.
  EXPECT_EQ(j["created"], 4);
  EXPECT_EQ(j["duplicate"], 2);
  EXPECT_EQ(j["no_face"], 2);
  EXPECT_EQ(j["errored"], 1);
  // The keys keep the order in which they were added; sorted by name, "created" would come before
  // this one.
  EXPECT_EQ(j.begin().key(), "organization_id");

  // Each message is compared as a prefix, so "decoding" accepts whatever detail follows it.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"created", ""},
      {"duplicate_external_id",
       "A subject with Person ID 'A1' already exists in this organization."},
      {"no_face", "No face detected in this image."},
      {"error", "decoding"},
      {"created", ""},
      {"created", ""},
      {"duplicate_external_id",
       "A subject with Person ID 'taken' already exists in this organization."},
      {"no_face", "No face detected in this image."},
      {"created", ""},
  };
  ASSERT_EQ(j["items"].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Json& item = j["items"][i];
    EXPECT_EQ(item["file_path"], batch.items[i].file_path);
    EXPECT_EQ(item["external_id"], batch.items[i].external_id);
    EXPECT_EQ(item["status"], want[i].first) << i;
    if (want[i].first == "created") {
      EXPECT_TRUE(item["subject_id"].is_number_integer()) << i;
      EXPECT_EQ(item["error_message"], nullptr) << i;
      EXPECT_GT(item["face_confidence"].get<double>(), 0.5) << i;
    } else {
      EXPECT_EQ(item["subject_id"], nullptr) << i;
      EXPECT_EQ(item["error_message"].get<std::string>().find(want[i].second), 0u)
          << i << ": " << item["error_message"];
    }
    // None of the failures in this batch got past detection with a face, so none has a confidence.
    // A failed insert does keep one, as the next test shows.
    if (want[i].first != "created") {
      EXPECT_EQ(item["face_confidence"], nullptr) << i;
    }
  }

  // Rows: the category given, no subcategory; the reference carries the chosen face's score;
  // JPEG headshots get a thumbnail and the jersey number, the GIF-named one neither.
  EXPECT_EQ(rows("SELECT external_id, display_name, category_id, subcategory_id, "
                 "thumbnail_path = printf('%s/thumbnails/%d.jpg', '" +
                 db.dir().path().string() +
                 "', id), jersey_number FROM subjects WHERE id != 100 ORDER BY id"),
            "A1 Ann 5 NULL 1 23 | a1 Gif 5 NULL NULL NULL | A1  Trailing 5 NULL 1 23 | "
            "N1 Second try 5 NULL 1 23");
  // The four references have the current model version and full 2048-byte embeddings, and none was
  // made from a thumbnail. The GIF's subject has no thumbnail, so its comparison is NULL and SUM
  // leaves it out; the 0 comes from the other three.
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(fe.model_version = 'adaface_ir101_ft_v5'), "
                 "SUM(fe.source_image_path = s.thumbnail_path), SUM(length(fe.embedding) = 2048) "
                 "FROM face_embeddings fe JOIN subjects s ON s.id = fe.subject_id"),
            "4 4 0 4");
  const double first_score = j["items"][0]["face_confidence"];
  // Links the outcome to the stored row: the reported confidence is the reference's quality score,
  // and the source is the original photo.
  EXPECT_EQ(
      rows(fmt::format("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = {} AND "
                       "abs(quality_score - {}) < 1e-9 AND source_image_path = '{}'",
                       j["items"][0]["subject_id"].get<int64_t>(), first_score, photo("face.jpg"))),
      "1");

  // One event is sent for each item, failed ones included, in batch order. completed counts from
  // 1, so the last event has 9 of 9.
  const auto progress = events.named("index-headshots-progress");
  ASSERT_EQ(progress.size(), 9u);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["organization_id"], 1);
    EXPECT_EQ(progress[i]["total"], 9);
    EXPECT_EQ(progress[i]["completed"], i + 1);
    EXPECT_EQ(progress[i]["current_path"], batch.items[i].file_path);
    EXPECT_EQ(progress[i]["current_external_id"], batch.items[i].external_id);
    EXPECT_EQ(progress[i]["status"], want[i].first);
    EXPECT_EQ(progress[i]["error_message"], j["items"][i]["error_message"]);
  }
}

TEST_F(Headshots, FailuresLeaveNoRowsBehind) {
  processing::HeadshotBatch batch;
  batch.organization_id = 1;
  // Without an engine: the engine message, but duplicates are still reported as such.
  batch.items = {{photo("face.jpg"), "Ann", "A1"}, {photo("face.jpg"), "Old", "taken"}};
  auto j = processing::index_headshots(app, db.pool(), batch).to_json();
  EXPECT_EQ(j["items"][0]["error_message"],
            "Local engine unavailable — detection requires the on-device models.");
  // The duplicate is recognised without an engine, so the ID is checked before detection is
  // needed.
  EXPECT_EQ(j["items"][1]["status"], "duplicate_external_id");

  // An empty batch answers zeros and sends nothing.
  batch.items.clear();
  EXPECT_EQ(
      processing::index_headshots(app, db.pool(), batch).to_json().dump(),
      R"({"organization_id":1,"total":0,"created":0,"no_face":0,"duplicate":0,"errored":0,"items":[]})");
  // The two events are those of the batch before; the empty one added none.
  EXPECT_TRUE(events.named("index-headshots-progress").size() == 2);

  // An organization that does not exist fails the insert: the transaction is rolled back and
  // the writer is usable again.
  with_engine();
  batch.organization_id = 99;
  batch.items = {{photo("face.jpg"), "Ann", "Z1"}};
  j = processing::index_headshots(app, db.pool(), batch).to_json();
  EXPECT_EQ(j["items"][0]["status"], "error");
  EXPECT_EQ(j["items"][0]["error_message"].get<std::string>().rfind("DB insert failed: ", 0), 0u);
  // The face was found before the insert failed, so its confidence is still reported.
  EXPECT_TRUE(j["items"][0]["face_confidence"].is_number());
  // Autocommit is off inside an open transaction, so this shows that none was left behind.
  EXPECT_TRUE(db.pool().writer()->autocommit());
  // The one subject is number 100 from SetUp.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM subjects"), "1");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM face_embeddings"), "0");
}

TEST_F(Headshots, EmbedsThumbnailsLackingACurrentReference) {
  with_engine();
  // Writing the file and then removing it leaves its directory in place, so only the file itself
  // is missing.
  testing::write_file(dir / "thumbs" / "gone.jpg", "x");
  fs::remove(dir / "thumbs" / "gone.jpg");
  // Subjects 1, 5, 6 and 7 are to be listed: 1 has no reference, 5 has one of an older model, 6
  // shows no face and 7 has lost its file. Subject 8 would qualify too but belongs to another
  // organization.
  exec(fmt::format(R"SQL(
INSERT INTO subjects (id, external_id, display_name, organization_id, thumbnail_path) VALUES
  (1, 's1', 'A', 1, '{0}'), (2, 's2', 'B', 1, NULL), (3, 's3', 'C', 1, ''),
  (4, 's4', 'D', 1, '{0}'), (5, 's5', 'E', 1, '{1}'), (6, 's6', 'F', 1, '{2}'),
  (7, 's7', 'G', 1, '{3}'), (8, 's8', 'H', 2, '{4}');
INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES
  (4, x'00', 'adaface_ir101_ft_v5'), (5, x'00', 'adaface_ir101_ft_v4');
)SQL",
                   photo("face.jpg"), photo("other.jpg"), photo("blank.jpg"),
                   (dir / "thumbs" / "gone.jpg").string(), photo("other.jpg")));
  auto pass = processing::embed_org_headshots(db.pool(), app, 1);
  ASSERT_TRUE(pass) << pass.error().chain();
  const Json j = pass->to_json();
  EXPECT_EQ(j["total"], 4);  // 2 and 3 have no thumbnail, 4 a current reference
  EXPECT_EQ(j["created"], 2);
  EXPECT_EQ(j["no_face"], 1);
  EXPECT_EQ(j["duplicate"], 0);
  EXPECT_EQ(j["errored"], 1);
  // Puts each item on one line, with "-" for no message, so that the comparison checks the order
  // of the subjects as well.
  std::vector<std::string> got;
  for (const Json& item : j["items"])
    got.push_back(fmt::format(
        "{} {} {}", item["subject_id"].get<int64_t>(), item["status"].get<std::string>(),
        item["error_message"].is_null() ? "-" : item["error_message"].get<std::string>()));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 created -", "5 created -", "6 no_face No face detected in this image.",
                     "7 error file not found: " + (dir / "thumbs" / "gone.jpg").string()}));
  // Subject 4 keeps the reference inserted above, which has no source path, hence the NULL. The
  // filter leaves out older versions, so this does not tell whether subject 5's old row remains.
  EXPECT_EQ(
      rows("SELECT subject_id, source_image_path = (SELECT thumbnail_path FROM subjects WHERE "
           "id = subject_id), model_version FROM face_embeddings WHERE model_version = "
           "'adaface_ir101_ft_v5' ORDER BY subject_id"),
      "1 1 adaface_ir101_ft_v5 | 4 NULL adaface_ir101_ft_v5 | 5 1 adaface_ir101_ft_v5");
  EXPECT_EQ(events.named("index-headshots-progress").size(), 4u);

  // The next pass lists only what is still missing; an organization without subjects sends
  // nothing.
  EXPECT_EQ(processing::embed_org_headshots(db.pool(), app, 1)->total, 2u);
  EXPECT_EQ(processing::embed_org_headshots(db.pool(), app, 3)->total, 0u);
  EXPECT_EQ(events.named("index-headshots-progress").size(), 6u);

  exec("DROP TABLE face_embeddings");
  // When the subjects cannot be listed the whole call fails, unlike a bad photo, which is just one
  // item of the result.
  EXPECT_FALSE(processing::embed_org_headshots(db.pool(), app, 1));
}

TEST_F(Headshots, HealEmbedsEveryOrganizationAndSendsTheTotal) {
  // Organization 1 has two subjects to embed, organization 2 has one and organization 3 none.
  exec(fmt::format(R"SQL(
INSERT INTO subjects (id, external_id, display_name, organization_id, thumbnail_path) VALUES
  (1, 's1', 'A', 1, '{0}'), (2, 's2', 'B', 1, '{1}'), (3, 's3', 'C', 2, '{0}');
)SQL",
                   photo("face.jpg"), photo("other.jpg")));
  // Without an engine every listed subject is reported, nothing is created and the total is
  // not sent.
  EXPECT_EQ(processing::run_embedding_heal(app), 0);
  EXPECT_TRUE(events.named("embeddings-healed").empty());
  // The missing engine does not end the heal early: each of the three subjects still gets its
  // event.
  ASSERT_EQ(events.named("index-headshots-progress").size(), 3u);

  with_engine();
  // Guards lines, because the delayed heal may log from a thread other than the test's.
  std::mutex log_mutex;
  std::vector<std::string> lines;
  log::init("info", "never");
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(log_mutex);
    if (target == "quillmar_desktop_lib::processing::index_headshots" &&
        message.starts_with("embedding heal"))
      lines.push_back(fmt::format("{} {}", log::level_name(level), message));
  });
  processing::heal_subject_embeddings_after(app, std::chrono::milliseconds(0));
  // The call above does not wait for the heal to finish, so the test waits for its last event. The
  // minute is only an upper limit.
  ASSERT_TRUE(events.wait_for("embeddings-healed", std::chrono::seconds(60)));
  EXPECT_EQ(events.named("embeddings-healed"), std::vector<Json>{Json(3)});
  // "Empty", "north", "South" in name order: progress for the 2 + 1 listed subjects.
  const auto progress = events.named("index-headshots-progress");
  // The recorder still holds the three events of the run without an engine, so this run's events
  // start at index 3.
  ASSERT_EQ(progress.size(), 6u);
  // Case is ignored in the name order. Compared by bytes, "South" would come before "north" and
  // organization 2 would be first.
  EXPECT_EQ(progress[3]["organization_id"], 1);
  EXPECT_EQ(progress[5]["organization_id"], 2);

  // Everything is healed now: a second run creates nothing, logs nothing and sends nothing.
  EXPECT_EQ(processing::run_embedding_heal(app), 0);
  // Still the one event from before: a total of 0 is not sent.
  EXPECT_EQ(events.named("embeddings-healed").size(), 1u);

  // Organizations that cannot be listed end the heal with the whole chain in the warning.
  exec("ALTER TABLE organizations RENAME TO gone");
  // The failure is logged and the result is 0, the same value as when there was nothing to heal.
  EXPECT_EQ(processing::run_embedding_heal(app), 0);
  // The sink refers to lines and log_mutex, which end with this test, so it has to be taken out
  // before they do.
  log::set_sink(nullptr);
  log::init("warn", "never");
  std::lock_guard lock(log_mutex);
  // Two lines for the organizations that had work, one for the total and one warning. Organization
  // 3 and the run with nothing left to do add no line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO embedding heal: org 1 re-embedded 2 subject(s) for the current model");
  EXPECT_EQ(lines[1], "INFO embedding heal: org 2 re-embedded 1 subject(s) for the current model");
  EXPECT_EQ(lines[2], "INFO embedding heal complete: 3 subject(s) re-embedded");
  EXPECT_EQ(lines[3].rfind("WARN embedding heal: failed to list organizations: ", 0), 0u)
      << lines[3];
  // The cause from the database must follow the prefix, so the warning has the whole chain and not
  // just its outermost message.
  EXPECT_NE(lines[3].find("no such table: organizations"), std::string::npos) << lines[3];
}

}  // namespace
}  // namespace quillmar
