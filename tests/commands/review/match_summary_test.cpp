// The job match summary and the review source counts on rows written straight into a real
// migrated database.

#include "commands/review/match_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "support/catalog_fixture.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

class MatchSummaryTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'A', 1), (2, 'b', 'B', 1);
)SQL");
  }
  // Job `job` with photos 1..total (ids job*100 + n); photos [1, tagged] carry a subject and
  // photos [pending_from, pending_from + pending) are pending, the rest 'matched'.
  void make_job(int64_t job, int total, int tagged, int pending_from, int pending) {
    // Photo ids are job * 100 + n, so a job must stay below 100 photos: photo 101 of job 1 would
    // get id 201, the first id of job 2.
    exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (" +
         std::to_string(job) + ", 'J" + std::to_string(job) + "', 'x', 1)");
    for (int n = 1; n <= total; ++n) {
      std::string id = std::to_string(job * 100 + n);
      // The range is half open: pending_from 7 with 3 pending covers photos 7, 8 and 9, and a
      // count of 0 marks none.
      bool is_pending = n >= pending_from && n < pending_from + pending;
      exec("INSERT INTO job_photos (id, job_id, file_path, status) VALUES (" + id + ", " +
           std::to_string(job) + ", '/p" + id + ".jpg', '" + (is_pending ? "pending" : "matched") +
           "')");
      // Tags alternate between manual for odd photos and auto_approved for even ones, so the
      // tagged totals expected below hold only if both sources count.
      if (n <= tagged)
        exec("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (" + id + ", 1, '" +
             (n % 2 ? "manual" : "auto_approved") + "')");
    }
  }
  // A null job leaves jobId out, which asks for the summary over all jobs. A failed call is
  // recorded as a test failure and yields a null value.
  Json summary(Json job) {
    Json args = Json::object();
    if (!job.is_null()) args["jobId"] = job;
    auto r = call(commands::cmd_processing_job_match_summary, "processing_job_match_summary", args);
    EXPECT_TRUE(r) << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  // Adds one face to a photo. subject is an id or nullptr, and its JSON dump, a number or null, is
  // valid SQL as it stands.
  void detection(int64_t photo, const char* engine, const char* source, Json subject) {
    exec(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
        "engine, match_source, matched_subject_id) VALUES (" +
        std::to_string(photo) + ", 0, 0, 1, 1, x'00', '" + engine + "', '" + source + "', " +
        subject.dump() + ")");
  }
};

// Left over means neither tagged nor pending, so a photo that is both must be subtracted once. In
// the second case photo 6 is both: 10 - 6 - 5 + 1 = 0, where plain subtraction would give -1. The
// leftover photos have the status 'matched' but no tag, so it is the tag that makes a photo count
// as matched.
TEST_F(MatchSummaryTest, PhotosLeftOverAreCountedOnce) {
  struct Case {
    const char* what;
    int total, tagged, pending_from, pending;
    int64_t scanned_unmatched;
  };
  std::vector<Case> cases = {
      {"6 tagged, 3 pending apart", 10, 6, 7, 3, 1},
      {"6 tagged, 5 pending, one both", 10, 6, 6, 5, 0},
      {"6 tagged, 2 pending, one both", 10, 6, 6, 2, 3},
      {"nothing tagged or pending", 4, 0, 1, 0, 4},
      {"no photos", 0, 0, 1, 0, 0},
  };
  int64_t job = 1;
  for (const auto& c : cases) {
    make_job(job, c.total, c.tagged, c.pending_from, c.pending);
    Json s = summary(job);
    EXPECT_EQ(s["total_photos"], c.total) << c.what;
    EXPECT_EQ(s["matched_photos"], c.tagged) << c.what;
    EXPECT_EQ(s["pending_photos"], c.pending) << c.what;
    EXPECT_EQ(s["scanned_unmatched_photos"], c.scanned_unmatched) << c.what;
    ++job;
  }
  // Over all jobs: 34 photos, 18 tagged, 10 pending of which 2 tagged.
  Json all = summary(nullptr);
  EXPECT_EQ(all["total_photos"], 34);
  EXPECT_EQ(all["scanned_unmatched_photos"], 8);
}

TEST_F(MatchSummaryTest, EngineCountsAndTheCloudSwitch) {
  make_job(1, 3, 0, 1, 0);
  make_job(2, 2, 0, 1, 0);
  std::vector<std::string> keys;
  Json empty = summary(1);
  for (auto it = empty.begin(); it != empty.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"total_photos", "matched_photos", "scanned_unmatched_photos",
                                      "pending_photos", "auraface_matched_photos",
                                      "aws_matched_photos", "aws_enabled"}));
  EXPECT_EQ(empty["aws_enabled"], false);

  // Of the four faces in job 1 only photo 101 counts, and once. Photo 102 has no subject, and the
  // source of photo 103 is 'auto' and not 'auto_approved'.
  detection(101, "auraface", "auto_approved", 1);
  detection(101, "auraface", "auto_approved", 2);  // two faces, one photo
  detection(102, "auraface", "auto_approved", nullptr);
  detection(103, "auraface", "auto", 1);
  detection(201, "aws", "auto_approved", 2);
  Json s1 = summary(1);
  EXPECT_EQ(s1["auraface_matched_photos"], 1);
  EXPECT_EQ(s1["aws_matched_photos"], 0);
  EXPECT_EQ(s1["aws_enabled"], false);
  // A cloud match turns the flag on although the job's own switch is off.
  Json s2 = summary(2);
  EXPECT_EQ(s2["aws_matched_photos"], 1);
  EXPECT_EQ(s2["aws_enabled"], true);
  // Deleting a subject clears its matches.
  exec("DELETE FROM subjects WHERE id = 2");
  // The detection on photo 201 is still there but has lost its subject, so it no longer counts as
  // a cloud match and the flag falls back to the job's own switch, which is off.
  EXPECT_EQ(summary(2)["aws_enabled"], false);
  EXPECT_EQ(summary(nullptr)["aws_enabled"], false);
  // The switch alone is enough, without any cloud match. It affects job 1 and the overall summary,
  // where one enabled job suffices, but not job 2.
  exec("UPDATE jobs SET aws_enabled = 1 WHERE id = 1");
  EXPECT_EQ(summary(1)["aws_enabled"], true);
  EXPECT_EQ(summary(2)["aws_enabled"], false);
  EXPECT_EQ(summary(nullptr)["aws_enabled"], true);
  // An unknown job is answered with zeros and false, not with an error.
  EXPECT_EQ(
      summary(99).dump(),
      R"({"total_photos":0,"matched_photos":0,"scanned_unmatched_photos":0,"pending_photos":0,)"
      R"("auraface_matched_photos":0,"aws_matched_photos":0,"aws_enabled":false})");

  auto bad = call(commands::cmd_processing_job_match_summary, "processing_job_match_summary",
                  {{"jobId", "7"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(),
            "invalid args `jobId` for command `processing_job_match_summary`: invalid type: "
            "string \"7\", expected i64");
}

TEST_F(MatchSummaryTest, SourceCountsPerJobAndOverall) {
  // The answer is an array of [source, count] pairs. Reading it into a map makes the comparisons
  // independent of the order of the pairs.
  auto counts = [&](Json args) {
    auto r = call(commands::cmd_processing_review_source_counts, "processing_review_source_counts",
                  args);
    EXPECT_TRUE(r) << (r ? "" : r.error().chain());
    std::map<std::string, int64_t> out;
    if (r)
      for (const auto& pair : *r) out[pair[0].get<std::string>()] = pair[1].get<int64_t>();
    return out;
  };
  EXPECT_TRUE(counts(Json::object()).empty());
  make_job(1, 2, 0, 1, 0);
  make_job(2, 1, 0, 1, 0);
  for (int i = 0; i < 12; ++i) detection(101, "auraface", "auto", nullptr);
  for (int i = 0; i < 4; ++i) detection(102, "aws", "auto_approved", 1);
  for (int i = 0; i < 3; ++i) detection(201, "auraface", "rejected", nullptr);
  using Counts = std::map<std::string, int64_t>;
  // Photos 101 and 102 both belong to job 1, so their sources are counted together although the
  // engines differ. An explicit null jobId, as in the next check, covers all jobs and adds the 3
  // rejected faces of job 2.
  EXPECT_EQ(counts({{"jobId", 1}}), (Counts{{"auto", 12}, {"auto_approved", 4}}));
  EXPECT_EQ(counts({{"jobId", nullptr}}),
            (Counts{{"auto", 12}, {"auto_approved", 4}, {"rejected", 3}}));
  EXPECT_TRUE(counts({{"jobId", 99}}).empty());
  auto raw = call(commands::cmd_processing_review_source_counts, "processing_review_source_counts",
                  {{"jobId", 2}});
  ASSERT_TRUE(raw);
  // The raw text pins the shape of the answer: sources with no detections are left out and not
  // listed with 0.
  EXPECT_EQ(raw->dump(), R"([["rejected",3]])");
}

}  // namespace
}  // namespace quillmar::processing
