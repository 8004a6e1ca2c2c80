// The review queue's answer must be, byte for byte, the Part's statement read column by column
// into objects key by key: same keys in the same order, nulls kept, flags as booleans, boxes
// stored as integers as numbers, across every filter form.

#include <gtest/gtest.h>

#include <random>

#include "commands/review/review_queue.h"
#include "db/row_reader.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

class QueueSamenessTest : public testing::CatalogFixture {
 protected:
  // 3 jobs, 40 photos, 200 detections with NULLs in every nullable column, integer boxes,
  // flags of 0, 1 and 2, repeated confidences, deleted subjects and photos with 0-3 names.
  void SetUp() override {
    // The seed fixes the generator's sequence, but C++ leaves open in which order the rng() calls
    // of one string expression run, so rows may differ between compilers. That is harmless as long
    // as both readings are compared on the same rows and no check expects a particular value.
    std::mt19937 rng(10);
    exec("INSERT INTO organizations (id, name) VALUES (1, 'North')");
    for (int j = 1; j <= 3; ++j)
      exec("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (" +
           std::to_string(j) + ", 'J" + std::to_string(j) + "', 'Job', 1)");
    // The quotes and the two-byte UTF-8 letter in each name make the comparison cover JSON
    // escaping and non-ASCII text.
    for (int s = 1; s <= 12; ++s)
      exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (" +
           std::to_string(s) + ", 'P-" + std::to_string(s) + "', 'Name \"" + std::to_string(s) +
           "\" \xC3\xA9', 1)");
    for (int p = 1; p <= 40; ++p) {
      exec("INSERT INTO job_photos (id, job_id, file_path) VALUES (" + std::to_string(p) + ", " +
           std::to_string(1 + p % 3) + ", '/shoot/" + (p % 2 ? "A" : "a") + std::to_string(p) +
           ".jpg')");
      // Photo p gets p % 4 names: photo 4 has none and photo 7 has three.
      for (int n = 0; n < p % 4; ++n)
        exec("INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (" + std::to_string(p) +
             ", 'Person " + std::to_string(n) + "')");
    }
    const char* sources[] = {"auto", "auto_approved", "confirmed", "rejected", "unmatched"};
    const char* engines[] = {"auraface", "aws"};
    for (int d = 1; d <= 200; ++d) {
      // Yields NULL for about one value in five. Text values must arrive already quoted, as
      // ocr_number does below.
      auto maybe = [&](const std::string& v) { return rng() % 5 ? v : std::string("NULL"); };
      // Every seventh detection gets the integer literal 1 for its box instead of a fraction.
      std::string box = d % 7 ? "0.25" : "1";
      exec(
          "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
          "quality, matched_subject_id, match_confidence, match_source, engine, "
          "ocr_miss_visible_jersey, excluded_from_calibration, ocr_number) VALUES (" +
          std::to_string(d) + ", " + std::to_string(1 + rng() % 40) + ", " + box + ", 0, " + box +
          ", 0.5, x'00', " + maybe(std::to_string(rng() % 100) + ".5") + ", " +
          maybe(std::to_string(1 + rng() % 12)) + ", " + maybe(std::to_string(rng() % 9) + ".0") +
          ", '" + sources[rng() % 5] + "', '" + engines[rng() % 2] + "', " +
          std::to_string(rng() % 3) + ", " + std::to_string(rng() % 3) + ", " +
          maybe("'" + std::to_string(rng() % 99) + "'") + ")");
    }
    // Runs after the detections exist, so some of them lose the subject they were matched to while
    // keeping their confidence.
    exec("DELETE FROM subjects WHERE id IN (4, 9)");
  }

  // The Part's reading: the statement as assembled, each column by the Part's rule, each key
  // set by name.
  std::string plain(std::optional<int64_t> job, const std::string& engine,
                    const std::vector<std::string>& sources) {
    // The expected side takes its SQL from review_queue_query, so a change to the filters there
    // changes this side too. What is spelled out here by hand is the reading of the columns.
    auto q = commands::review_queue_query(job, engine, sources);
    auto w = pool().writer();
    auto st = q.prepare(*w);
    EXPECT_TRUE(st) << st.error().chain();
    Json out = Json::array();
    while (*st->step()) {
      db::RowReader r(*st);
      // Turns an empty optional into a JSON null, so the key stays in the object instead of
      // disappearing.
      auto opt = [](auto v) { return v ? Json(*v) : Json(nullptr); };
      Json j;
      // The order of these assignments is part of the expectation, because the dumps are compared
      // as text. Each number is the column's position in the statement, so a column added in the
      // middle shifts all that follow.
      j["id"] = r.integer(0);
      j["photo_id"] = r.integer(1);
      j["photo_path"] = r.text(2);
      j["bbox_x"] = *r.opt_real(3, false);
      j["bbox_y"] = *r.opt_real(4, false);
      j["bbox_w"] = *r.opt_real(5, false);
      j["bbox_h"] = *r.opt_real(6, false);
      j["quality"] = opt(r.opt_real(7));
      j["matched_subject_id"] = opt(r.opt_integer(8));
      j["matched_subject_name"] = opt(r.opt_text(9));
      j["matched_subject_external_id"] = opt(r.opt_text(10));
      j["match_confidence"] = opt(r.opt_real(11));
      j["match_source"] = r.text(12);
      j["iptc_persons"] = opt(r.opt_text(13));
      j["ocr_miss_visible_jersey"] = r.flag(14);
      j["excluded_from_calibration"] = r.flag(15);
      j["ocr_number"] = opt(r.opt_text(16));
      // Checked once per row after all columns are read, so a column of the wrong type cannot pass
      // unnoticed into the expected text.
      EXPECT_FALSE(r.error);
      out.push_back(j);
    }
    return out.dump();
  }
};

TEST_F(QueueSamenessTest, AnswersAsThePartsStatementReadKeyByKey) {
  struct Filter {
    std::optional<int64_t> job;
    std::string engine;
    std::vector<std::string> sources;
  };
  // The forms cover no filter, a job alone, a job with an engine, an engine with sources, and a
  // source named twice. Job 9 does not exist, so both sides must give an empty array.
  const Filter filters[] = {{std::nullopt, "", {}},
                            {1, "", {}},
                            {2, "aws", {}},
                            {std::nullopt, "auraface", {"auto", "unmatched"}},
                            {3, "", {"confirmed", "confirmed", "rejected"}},
                            {9, "", {}}};
  size_t rows = 0;
  for (const auto& f : filters) {
    Json args = Json::object();
    // An unset filter is left out of the arguments here, while plain() receives it as nullopt, an
    // empty string or an empty list; the two forms have to mean the same.
    if (f.job) args["jobId"] = *f.job;
    if (!f.engine.empty()) args["engine"] = f.engine;
    if (!f.sources.empty()) args["sources"] = f.sources;
    auto got =
        call(commands::cmd_processing_list_review_queue, "processing_list_review_queue", args);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(got->dump(), plain(f.job, f.engine, f.sources)) << args.dump();
    rows += got->size();
  }
  // Two empty answers would also compare equal, so the total guards against a test that compares
  // nothing. The threshold exceeds the 200 detections, so one filter listing each detection once
  // cannot reach it alone.
  EXPECT_GT(rows, 250u) << "the filters must find rows to compare";
}

}  // namespace
}  // namespace quillmar::processing
