// Alternate references: the admission gate over synthetic unit vectors at chosen angles, the
// promotion with its cap and eviction, the labs switch and the eligibility list.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "commands/review/labs/labs.h"
#include "commands/review/promote_reference.h"
#include "commands/roster/roster_fixture.h"
#include "core/log.h"
#include "face/cosine.h"
#include "face/reference_gate.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

using Vec = std::vector<float>;

// A 512-float vector from its first few components.
Vec vec(std::initializer_list<float> head) {
  // Components that are not given stay zero, so a test sets its cosines with the first few axes
  // alone. The length is not normalised here: vec({19, 5, 3, 2, 1}) has length 20, not 1.
  Vec v(face::kEmbeddingDims, 0.0f);
  size_t i = 0;
  for (float x : head) v[i++] = x;
  return v;
}
// A unit vector whose cosine with the first axis is `c`.
Vec at_cosine(double c) {
  // The second component is the sine that brings the length to 1: for c = 0.8 the vector is (0.8,
  // 0.6). c has to lie between -1 and 1, or the root has no real value.
  return vec({float(c), float(std::sqrt(1 - c * c))});
}
// A unit vector in the first plane, `degrees` from the first axis.
Vec at_angle(double degrees) {
  // Both components lie in one plane, so the cosine of two such vectors is the cosine of the
  // difference of their angles: 25 and 50 degrees give cos 25 = 0.91.
  double r = degrees * M_PI / 180;
  return vec({float(std::cos(r)), float(std::sin(r))});
}

// The bytes travel in a std::string, which keeps zero bytes and its own length, so a test can cut
// a BLOB with substr to get one of the wrong size.
std::string blob(const Vec& v) {
  return *face::encode_embedding_blob(v);
}

// near() puts the similarity where the braces stand. Tests compare the whole sentence, so a change
// of wording or punctuation in the gate has to be repeated here.
const std::string kNear =
    "Nearly identical to an existing reference (similarity {}) — adding it wouldn't teach the "
    "matcher anything new.";
const std::string kCap =
    "Reference limit reached (3) for this subject — remove one in the References panel before "
    "adding another.";
// Relies on one "{}" in kNear; the + 2 steps over the two braces, so near("0.95") yields
// "(similarity 0.95)" in the middle of the sentence.
std::string near(const char* s) {
  size_t at = kNear.find("{}");
  return kNear.substr(0, at) + s + kNear.substr(at + 2);
}
// The score comes as text with two decimals. A cosine of 0.4499 therefore reads "0.45", and the
// message shows a score equal to the minimum it fell short of.
std::string far(const char* s) {
  return std::string("This face scores ") + s +
         " against the subject's existing references (minimum 0.45). It may be the wrong person "
         "— verify the match before adding it as a reference.";
}

// The roster fixture's database and command calls, with one organization, job and photo.
class References : public testing::RosterFixture {
 public:
  // Rows go in parents first: the organization, then the job and subjects that point to it, then
  // the photo of that job. Tests use subjects 1 to 3 by number, and add_detection puts its faces
  // on photo 1.
  References() {
    exec("INSERT INTO organizations (id, name) VALUES (1, 'School')");
    exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Job', 1)");
    exec("INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/p/1.jpg')");
    for (int s = 1; s <= 3; ++s)
      exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (" +
           std::to_string(s) + ", 'S" + std::to_string(s) + "', 'Subject', 1)");
  }

  // Returns the new row's id, read on the same connection that did the insert. With the default
  // `created`, several references share one timestamp, so a test about the oldest one has to pass
  // distinct dates.
  int64_t add_reference(int64_t subject, const std::string& embedding,
                        std::optional<std::string> path, const std::string& version,
                        const std::string& created = "2026-01-01 00:00:00") {
    auto conn = db_.pool().writer();
    auto r = conn->exec_params(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, model_version, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        subject,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(embedding.data()),
                                 embedding.size()),
        path, version, created);
    EXPECT_TRUE(r) << (r ? "" : r.error().outermost());
    return conn->last_insert_rowid();
  }
  // The caller picks the id because commands, log lines and source paths name it. A nullopt
  // subject stores a face without a match, and the embedding may have a wrong length on purpose.
  void add_detection(int64_t id, std::optional<int64_t> subject, const std::string& embedding) {
    auto conn = db_.pool().writer();
    auto r = conn->exec_params(
        "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
        "matched_subject_id) VALUES (?1, 1, 0, 0, 1, 1, ?2, ?3)",
        id,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(embedding.data()),
                                 embedding.size()),
        subject);
    EXPECT_TRUE(r) << (r ? "" : r.error().outermost());
  }
  // The gate's verdict as text: "admitted", the refusal, or "error: ...".
  std::string gate(int64_t subject, const std::string& candidate, const std::string& version) {
    auto conn = db_.pool().writer();
    auto v = face::check_reference_gate(
        *conn, subject,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(candidate.data()),
                                 candidate.size()),
        version);
    // A failure of the gate itself and a refusal are different outcomes: the first arrives in the
    // error of the result, the second is a successful verdict with `admitted` false and a sentence
    // in `refusal`.
    if (!v) return "error: " + v.error().outermost();
    return v->admitted ? "admitted" : v->refusal;
  }
};

// The cases pin the order of the gate's checks as well as its limits. The cap comes before the
// candidate is decoded, a subject without usable references admits whatever is offered, and then
// come the near-duplicate limit (0.95 and above is refused) and the minimum (below 0.45 is
// refused).
TEST_F(References, GateRefusesCapsNearDuplicatesAndStrangers) {
  struct Case {
    const char* what;
    // Vector, source path and model version of the references stored before the gate is asked. The
    // version "short" is a marker for the insert loop below, not a version that gets stored.
    std::vector<std::tuple<Vec, std::optional<std::string>, std::string>> stored;
    std::string candidate;
    std::string expected;
  };
  const Vec e0 = vec({1});
  const std::string alt = "alternate:detection_id=9";
  // Twelve references in total, of which two are alternates. Headshots do not count towards the
  // cap of 3, so the candidate at cosine 0.9 still gets in.
  std::vector<std::tuple<Vec, std::optional<std::string>, std::string>> two_alt_ten_heads;
  for (int i = 0; i < 2; ++i) two_alt_ten_heads.push_back({e0, alt + std::to_string(i), "v1"});
  for (int i = 0; i < 10; ++i)
    two_alt_ten_heads.push_back({e0, "/heads/" + std::to_string(i), "v1"});
  // The cap and the scores look at different rows. Alternates of versions v0 and v9 fill the cap
  // for a v1 candidate, and "ALTERNATE:x" counts despite its case, while an identical vector under
  // v2 is no near duplicate. A prefix without the colon, or one that does not start the path, does
  // not make an alternate.
  const Case cases[] = {
      {"no references: the candidate is not even decoded", {}, "short", "admitted"},
      {"identical", {{e0, std::nullopt, "v1"}}, blob(e0), near("1.00")},
      // 19 / |(19,5,3,2,1)| = 19/20 exactly.
      {"exactly 0.95", {{e0, std::nullopt, "v1"}}, blob(vec({19, 5, 3, 2, 1})), near("0.95")},
      {"0.9499", {{e0, std::nullopt, "v1"}}, blob(at_cosine(0.9499)), "admitted"},
      // 9 / |(9,17,5,2,1)| = 9/20 exactly: at the minimum is enough.
      {"prototype exactly 0.45",
       {{e0, std::nullopt, "v1"}},
       blob(vec({9, 17, 5, 2, 1})),
       "admitted"},
      {"prototype 0.4499", {{e0, std::nullopt, "v1"}}, blob(at_cosine(0.4499)), far("0.45")},
      {"opposite", {{e0, std::nullopt, "v1"}}, blob(vec({-1})), far("-1.00")},
      {"three alternates of other versions",
       {{e0, alt + "1", "v0"}, {e0, alt + "2", "v9"}, {e0, "ALTERNATE:x", "v9"}},
       blob(at_cosine(0.8)),
       kCap},
      {"two alternates and ten headshots", two_alt_ten_heads, blob(at_cosine(0.9)), "admitted"},
      {"paths that only look like alternates",
       {{e0, "alternate", "v1"}, {e0, "/alternate:1", "v1"}, {e0, "Alternate_1", "v1"}},
       blob(at_cosine(0.9)),
       "admitted"},
      {"only another version", {{e0, std::nullopt, "v2"}}, blob(e0), "admitted"},
      {"a lone undecodable reference", {{vec({1}), std::nullopt, "short"}}, blob(e0), "admitted"},
      {"at the cap a short candidate is refused, not decoded",
       {{e0, alt + "1", "v1"}, {e0, alt + "2", "v1"}, {e0, alt + "3", "v1"}},
       std::string(100, '\0'),
       kCap},
      {"a short candidate",
       {{e0, std::nullopt, "v1"}},
       std::string(100, '\0'),
       "error: embedding BLOB is 100 bytes, expected 2048"},
  };
  // Counting starts at 101, clear of the fixture's subjects 1 to 3. A new subject for each case
  // keeps the references of one case out of the next one's count and scores.
  int64_t subject = 100;
  for (const auto& c : cases) {
    const std::string id = std::to_string(++subject);
    exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (" + id +
         ", 'G" + id + "', 'Gate', 1)");
    for (const auto& [v, path, version] : c.stored) {
      // "short" marks a stored BLOB of 1024 bytes under v1.
      if (version == "short")
        add_reference(subject, blob(v).substr(0, 1024), path, "v1");
      else
        add_reference(subject, blob(v), path, version);
    }
    // The gate is asked for version v1 in each case, so stored rows with another version take part
    // in the cap but not in the similarity.
    EXPECT_EQ(gate(subject, c.candidate, "v1"), c.expected) << c.what;
  }
}

// The renamed column makes the alternates query fail. That has to surface as an error: read as
// zero alternates, the gate would go on to score this candidate, whose cosine with the stored
// reference is 0, and answer with a refusal sentence.
TEST_F(References, GateFailsWhenTheAlternatesCannotBeCounted) {
  add_reference(1, blob(vec({1})), std::nullopt, "v1");
  exec("ALTER TABLE face_embeddings RENAME COLUMN source_image_path TO moved");
  // rfind with position 0 is a prefix test, which leaves room for further text after the column
  // name.
  EXPECT_EQ(gate(1, blob(vec({0, 1})), "v1").rfind("error: no such column: source_image_path", 0),
            0u);
}

// Log lines of the promotion, captured while the object lives.
struct LogLines {
  LogLines() {
    log::init("info", "never");
    // The sink keeps `this`, so the object must stay where it is; the mutex member already rules
    // out copying and moving. Lines of other targets are dropped, which lets tests compare exact
    // line counts.
    log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex);
      if (target == "quillmar_desktop_lib::processing::detect") lines.emplace_back(message);
    });
  }
  // Takes the sink away before `lines` and `mutex` are destroyed; a later log call would otherwise
  // write into a dead object.
  ~LogLines() { log::set_sink(nullptr); }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Promotes in three settings: the same detection twice, a subject at the cap with and without
// eviction, and a subject already over the cap. After each refusal with eviction both the table
// and the log must look untouched.
TEST_F(References, PromotionAnswersOneIdPerDetectionAndKeepsTheCap) {
  LogLines log;
  auto promote = [&](int64_t id, bool evict) -> std::string {
    auto r = call(commands::cmd_processing_promote_face_as_reference,
                  "processing_promote_face_as_reference",
                  Json{{"detectionId", id}, {"autoEvict", evict}});
    // The successful answer is the embedding's id, dumped as text, so it can be compared directly
    // with the id at the end of the log line.
    return r ? r->dump() : "error: " + r.error().outermost();
  };
  // The first promotion below stores this version. The alternates added by hand carry it too,
  // because the gate scores a candidate against references of its own version.
  const std::string no_engine = "adaface_ir101_ft_v2";
  add_detection(-5, 1, blob(vec({1})));
  std::string first = promote(-5, false);
  // Promoting the same detection again hands back the id of the existing reference, and still logs
  // the same line a second time.
  EXPECT_EQ(promote(-5, false), first);
  EXPECT_EQ(column("SELECT source_image_path || ' ' || model_version FROM face_embeddings"),
            "alternate:detection_id=-5 " + no_engine);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "promoted detection -5 as alternate reference embedding " + first);
  EXPECT_EQ(log.lines[1], log.lines[0]);

  // Subject 2 at the cap; the oldest alternate is the one with the earliest created_at.
  int64_t oldest = add_reference(2, blob(at_angle(0)), "alternate:a", no_engine, "2026-01-01");
  int64_t middle = add_reference(2, blob(at_angle(50)), "alternate:b", no_engine, "2026-01-02");
  add_reference(2, blob(at_angle(100)), "alternate:c", no_engine, "2026-01-03");
  add_detection(20, 2, blob(at_angle(200)));
  add_detection(21, 2, blob(at_angle(100)));  // the newest alternate again
  add_detection(22, 2, blob(at_angle(25)));   // 25 degrees from the middle one
  const std::string all_ids = "SELECT group_concat(id) FROM face_embeddings WHERE subject_id = 2";
  const std::string before = column(all_ids);
  // Without autoEvict a full subject answers with this short code instead of the limit sentence,
  // and nothing is evicted.
  EXPECT_EQ(promote(20, false), "error: AT_REFERENCE_CAP");
  // A refused candidate costs no reference: the eviction is rolled back with it, and the log
  // names no eviction.
  log.lines.clear();
  EXPECT_EQ(promote(21, true), "error: " + near("1.00"));
  EXPECT_EQ(column(all_ids), before);
  EXPECT_EQ(log.lines, std::vector<std::string>{});
  std::string added = promote(22, true);
  EXPECT_EQ(column("SELECT count(*) FROM face_embeddings WHERE subject_id = 2"), "3");
  EXPECT_EQ(column("SELECT count(*) FROM face_embeddings WHERE id = " + std::to_string(oldest)),
            "0");
  EXPECT_EQ(column("SELECT count(*) FROM face_embeddings WHERE id = " + std::to_string(middle)),
            "1");
  // One line for the eviction and one for the promotion, in that order; the id named must be that
  // of the earliest created_at.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "evicted alternate reference embedding " + std::to_string(oldest) +
                              " for subject 2 to free a slot");

  // Four alternates from stored data: one eviction leaves three, so the gate still refuses,
  // all four stay as they were and no eviction is logged.
  for (const char* p : {"alternate:1", "alternate:2", "alternate:3", "alternate:4"})
    add_reference(3, blob(at_cosine(0.3)), p, no_engine);
  // The candidate is also a near duplicate of the stored four (0.3 against 0.31 on the first
  // axis), so the limit sentence as the answer shows that the cap is checked before the
  // similarity.
  add_detection(30, 3, blob(at_cosine(0.31)));
  const std::string four =
      "SELECT group_concat(id || ' ' || source_image_path, ', ') FROM face_embeddings WHERE "
      "subject_id = 3";
  const std::string four_before = column(four);
  log.lines.clear();
  EXPECT_EQ(promote(30, true), "error: " + kCap);
  EXPECT_EQ(column(four), four_before);
  EXPECT_EQ(column("SELECT count(*) FROM face_embeddings WHERE subject_id = 3"), "4");
  EXPECT_EQ(log.lines, std::vector<std::string>{});

  add_detection(40, std::nullopt, blob(vec({1})));
  EXPECT_EQ(promote(40, true), "error: detection 40 has no matched subject");
  EXPECT_EQ(promote(41, true), "error: detection 41 not found");
  // The integer 1 is not taken for true: the argument check refuses the call and names the
  // argument and the command.
  auto bad =
      call(commands::cmd_processing_promote_face_as_reference,
           "processing_promote_face_as_reference", Json{{"detectionId", 20}, {"autoEvict", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(),
            "invalid args `autoEvict` for command `processing_promote_face_as_reference`: invalid "
            "type: integer `1`, expected a boolean");
}

// The stored text is compared byte for byte: "false", "off" and "0" switch off, while another
// case, a space at either end, an empty text, NULL or a missing row leaves the switch on.
TEST_F(References, LabsSwitchIsOffOnlyForThreeExactTexts) {
  struct Case {
    std::optional<std::string> stored;  // nullopt: a row holding NULL
    bool on;
  };
  auto status = [&] {
    auto r = call(commands::cmd_labs_status, "labs_status", Json::object());
    EXPECT_TRUE(r);
    return r ? r->dump() : "";
  };
  EXPECT_EQ(status(), R"({"references_v2":true})");  // no row
  const Case cases[] = {{std::nullopt, true}, {"", true},      {"false", false}, {"off", false},
                        {"0", false},         {"False", true}, {"OFF", true},    {" 0", true},
                        {"no", true},         {"1", true},     {"false ", true}};
  for (const auto& c : cases) {
    {
      // The inner scope gives the writer back before status() runs its command. The upsert lets
      // the cases reuse one key, each replacing the value of the case before.
      auto conn = db_.pool().writer();
      ASSERT_TRUE(conn->exec_params(
          "INSERT INTO settings (key, value) VALUES ('references_v2_enabled', ?1) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          c.stored));
    }
    EXPECT_EQ(status(), c.on ? R"({"references_v2":true})" : R"({"references_v2":false})")
        << c.stored.value_or("NULL");
  }
}

// Answers come back in the order of the request, one for each id even when it repeats, and an
// unknown id (99) reads like an unmatched face. A gate error, as for detection 4, becomes that
// row's reason and does not fail the whole call.
TEST_F(References, EligibilityAnswersEveryIdWithItsReason) {
  const Vec e0 = vec({1});
  const std::string v = "adaface_ir101_ft_v2";
  add_reference(1, blob(e0), std::nullopt, v);
  add_detection(1, 1, blob(at_cosine(0.8)));  // eligible
  add_detection(2, 1, blob(e0));              // near duplicate
  add_detection(3, std::nullopt, blob(e0));   // no match
  add_detection(4, 1, blob(e0).substr(0, 1024));
  add_detection(5, 2, blob(e0));  // subject 2: promoted earlier, other version
  // The path names detection 5, so it counts as already promoted even though the version differs.
  // The gate alone would find no reference of the current version here and admit the face.
  add_reference(2, blob(e0), "alternate:detection_id=5", "old");
  for (const char* p : {"alternate:x", "alternate:y", "alternate:z"})
    add_reference(3, blob(e0), p, "old");
  add_detection(6, 3, blob(at_cosine(0.2)));  // at the cap
  auto r = call(commands::cmd_labs_reference_eligibility, "labs_reference_eligibility",
                Json{{"detectionIds", Json::array({1, 2, 3, 99, 4, 5, 6, 1})}});
  ASSERT_TRUE(r) << r.error().outermost();
  // The dumps are compared as text, so the keys have to be set in the order the command writes
  // them, and "reason" must be present as null for an eligible face.
  auto row = [](int id, const char* reason) {
    Json o = Json::object();
    o["detection_id"] = id;
    o["eligible"] = reason == nullptr;
    o["reason"] = reason ? Json(reason) : Json(nullptr);
    return o;
  };
  Json expected = Json::array(
      {row(1, nullptr), row(2, near("1.00").c_str()), row(3, "No matched subject"),
       row(99, "No matched subject"), row(4, "embedding BLOB is 1024 bytes, expected 2048"),
       row(5, "Already a reference"), row(6, kCap.c_str()), row(1, nullptr)});
  EXPECT_EQ(r->dump(), expected.dump());
  EXPECT_EQ(call(commands::cmd_labs_reference_eligibility, "labs_reference_eligibility",
                 Json{{"detectionIds", Json::array()}})
                ->dump(),
            "[]");
  // One element that is not an integer refuses the whole list; there is no partial answer for id
  // 1.
  auto bad = call(commands::cmd_labs_reference_eligibility, "labs_reference_eligibility",
                  Json{{"detectionIds", Json::array({1, 1.5})}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().outermost().find("invalid args `detectionIds`"), std::string::npos);
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// Checks the totals, the list of disagreements and the table of subjects with alternates. The log
// rows are written by hand, so detection ids, photos and subjects may point to rows that do not
// exist.
TEST_F(References, ReportComparesTheShadowOutcomesOfOneJob) {
  exec(
      "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
      "(4, 'S4', 'Headshots only', 1)");
  exec("DELETE FROM subjects WHERE id = 3");  // deleted after the run: its name comes as null
  exec("UPDATE subjects SET display_name = 'Ann' WHERE id = 1");
  exec("UPDATE subjects SET display_name = 'Bo' WHERE id = 2");
  const std::string e = blob(vec({1}));
  // Subject 1 gets a headshot (a NULL path counts as one) and two alternates of different versions
  // and case; both are counted. Subject 4 has no alternate and must be absent from the table.
  add_reference(1, e, std::nullopt, "v");
  add_reference(1, e, "alternate:detection_id=1", "v");
  add_reference(1, e, "ALTERNATE:x", "w");
  add_reference(2, e, "alternate:detection_id=2", "v");
  add_reference(4, e, "/heads/4.jpg", "v");
  // Job 1: 150 disagreements with gaps 0.001 .. 0.150.
  for (int i = 1; i <= 150; ++i)
    exec(
        "INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, "
        "old_score, old_source, new_subject_id, new_score, new_source, agree) VALUES (1, 1, " +
        std::to_string(i) + ", 1, 0.5, 'auto', 2, " + std::to_string(0.5 + i / 1000.0) +
        ", 'auto', 0)");
  // Job 2: one row of each kind; subject 3 no longer exists, photo 99 neither.
  exec(R"(INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score,
         old_source, new_subject_id, new_score, new_source, agree) VALUES
         (2, 1, 10, 1, 0.1, 'unmatched', 2, 0.6, 'auto', 0),
         (2, 1, NULL, 3, NULL, 'auto', NULL, NULL, 'unmatched', 0),
         (2, 1, 12, 1, 0.2, 'unmatched', 2, 0.1, 'unmatched', 1),
         (2, 1, 13, 1, 0.9, 'auto', 2, 9e999, 'auto_approved', 0),
         (2, 99, 14, 1, 0.7, 'auto', 2, 0.2, 'unmatched', 0))");
  auto report = [&](int job) {
    auto r =
        call(commands::cmd_labs_reference_report, "labs_reference_report", Json{{"jobId", job}});
    EXPECT_TRUE(r) << (r ? "" : r.error().outermost());
    return r ? *r : Json();
  };

  Json one = report(1);
  // The total counts all 150 rows while the list stops at 100, largest gap first: it runs from
  // detection 150 (gap 0.150) down to 51 (gap 0.051).
  EXPECT_EQ(one["disagree"], 150);
  ASSERT_EQ(one["disagreements"].size(), 100u);
  EXPECT_EQ(one["disagreements"][0]["detection_id"], 150);
  EXPECT_EQ(one["disagreements"][99]["detection_id"], 51);
  EXPECT_EQ(one["disagreements"][0]["new_score"].dump(), "0.65");

  Json two = report(2);
  two.erase("reference_subjects");
  // Detection 13 has an infinite new score, so it sorts first and its score is written as null;
  // the row without scores comes last. Detection 14 is counted under disagree and old_only but is
  // not listed, since its photo 99 has no row.
  EXPECT_EQ(
      two.dump(),
      R"({"job_id":2,"labs_enabled":true,"faces_scored":5,"agree":1,"disagree":4,"old_only":2,)"
      R"("new_only":1,"subject_changed":1,"disagreements":[)"
      R"({"detection_id":13,"photo_path":"/p/1.jpg","old_subject_name":"Ann","old_score":0.9,)"
      R"("old_source":"auto","new_subject_name":"Bo","new_score":null,"new_source":"auto_approved"},)"
      R"({"detection_id":10,"photo_path":"/p/1.jpg","old_subject_name":"Ann","old_score":0.1,)"
      R"("old_source":"unmatched","new_subject_name":"Bo","new_score":0.6,"new_source":"auto"},)"
      R"({"detection_id":null,"photo_path":"/p/1.jpg","old_subject_name":null,"old_score":null,)"
      R"("old_source":"auto","new_subject_name":null,"new_score":null,"new_source":"unmatched"}]})");
  // A win needs a source other than 'unmatched'. Ann wins twice on the old side (detections 13 and
  // 14) and Bo twice on the new side (10 and 13); rows 10 and 12 give Ann nothing.
  EXPECT_EQ(report(2)["reference_subjects"].dump(),
            R"([{"subject_id":1,"display_name":"Ann","headshots":1,"alternates":2,"old_wins":2,)"
            R"("new_wins":0},{"subject_id":2,"display_name":"Bo","headshots":0,"alternates":1,)"
            R"("old_wins":0,"new_wins":2}])");

  exec("INSERT INTO settings (key, value) VALUES ('references_v2_enabled', 'off')");
  // With the switch off and a job that has no log rows the report still answers: the totals are
  // zero, and both subjects with alternates stay listed with zero wins.
  Json none = report(7);
  EXPECT_EQ(none["labs_enabled"], false);
  EXPECT_EQ(none["faces_scored"], 0);
  EXPECT_EQ(none["disagreements"].dump(), "[]");
  EXPECT_EQ(none["reference_subjects"][0]["old_wins"], 0);
  EXPECT_EQ(none["reference_subjects"].size(), 2u);
}

}  // namespace
}  // namespace quillmar
