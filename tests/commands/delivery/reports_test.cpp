// The two reports on a small seeded database, and the report CSV writer.

#include "commands/delivery/reports.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "commands/delivery/report_csv.h"
#include "ftp/ftp_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::reports {

using namespace quillmar::commands;
namespace {

// Seeds one database for the report tests. Ids are fixed so that expected rows can name them:
// subjects 1 to 4, jobs 10 to 14, and photos whose first two digits are those of their job.
class ReportsTest : public testing::FtpFixture {
 protected:
  ReportsTest() {
    exec("INSERT INTO organizations (id, name) VALUES (1, 'School'), (2, 'Other')");
    // Jersey numbers are text, so 7 and 07 are different numbers. The staff value 3 checks that
    // any non-zero value reads as true.
    exec(
        "INSERT INTO subjects (id, external_id, display_name, organization_id, team_or_group, "
        "jersey_number, is_staff) VALUES "
        "(1, 'e1', 'bob', 1, 'Red', '7', 0), (2, 'e2', 'Alice', 1, NULL, '07', 3), "
        "(3, 'e3', 'Carl', 1, 'Red', NULL, 0), (4, 'e4', 'Zed', 2, NULL, NULL, 0)");
    // Job 12 has no date, job 13 gets no photos, and job 14 belongs to the other organization, so
    // it may not appear in a report on organization 1.
    exec(
        "INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES "
        "(10, 'j10', 'Spring', 1, '2024-03-01'), (11, 'j11', 'Fall', 1, '2024-09-01'), "
        "(12, 'j12', 'Undated', 1, NULL), (13, 'j13', 'Empty', 1, '2024-10-01'), "
        "(14, 'j14', 'Elsewhere', 2, '2024-05-05')");
    exec(
        "UPDATE jobs SET cascade_aws_calls_made = 0, cascade_aws_calls_skipped_high = 5 "
        "WHERE id = 11");
    exec(
        "INSERT INTO job_photos (id, job_id, file_path) VALUES (100, 10, 'a'), (101, 10, 'b'), "
        "(110, 11, 'c'), (120, 12, 'd'), (140, 14, 'e')");
    // bob: two spring photos and one fall photo; Alice: one spring photo and one of another
    // organization's job; Carl: none.
    exec(
        "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (100, 1, 'manual'), "
        "(101, 1, 'auto'), (110, 1, 'auto'), (101, 2, 'manual'), (140, 2, 'manual'), "
        "(120, 1, 'manual')");
    // Fall: a read 7 matched to bob (agrees), a read 7 matched to Alice (07: disagrees), a
    // read number with no match, an empty read, and three cascade outcomes.
    exec(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
        "matched_subject_id, match_source_cascade, ocr_number) VALUES "
        "(110, 0, 0, 1, 1, x'00', 1, 'adaface_direct', '7'), "
        "(110, 0, 0, 1, 1, x'00', 2, 'borderline', '7'), "
        "(110, 0, 0, 1, 1, x'00', NULL, 'below_floor', '12'), "
        "(110, 0, 0, 1, 1, x'00', 3, NULL, ''), "
        "(100, 0, 0, 1, 1, x'00', 3, 'borderline', '5')");
    // The prefix is matched without regard to case, so bob has two alternates and his plain
    // reference image is not one. Alice and Carl have one each.
    exec(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES "
        "(1, x'00', 'alternate:x.jpg'), (1, x'00', 'ALTERNATE:y.jpg'), (1, x'00', '/ref.jpg'), "
        "(2, x'00', 'alternate:z.jpg'), (3, x'00', 'alternate:w.jpg')");
  }
  // Takes the arguments by value and puts organization 1 over whatever they held, so a case needs
  // to list only its dates.
  Json per_subject(Json args) {
    args["organizationId"] = 1;
    return ok(commands::cmd_reports_photos_per_subject, "reports_photos_per_subject",
              std::move(args));
  }
  // name:photo_count/job_count/last_seen for each row.
  std::vector<std::string> brief(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      out.push_back(r["display_name"].get<std::string>() + ":" +
                    std::to_string(r["photo_count"].get<int>()) + "/" +
                    std::to_string(r["job_count"].get<int>()) + "/" +
                    (r["last_seen"].is_null() ? "null" : r["last_seen"].get<std::string>()));
    return out;
  }
};

TEST_F(ReportsTest, PhotosPerSubject) {
  using V = std::vector<std::string>;
  Json all = per_subject(Json::object());
  // Comparing the dumped text pins the order of the keys as well as the values. The four photos
  // are 100, 101, 110 and 120, from the three jobs 10, 11 and 12; the undated job adds to the
  // counts but cannot supply last_seen.
  EXPECT_EQ(all[0].dump(),
            R"({"subject_id":1,"external_id":"e1","display_name":"bob","team_or_group":"Red",)"
            R"("jersey_number":"7","is_staff":false,"photo_count":4,"job_count":3,)"
            R"("last_seen":"2024-09-01"})");
  EXPECT_EQ(all[1]["is_staff"], true);
  // Alice's photo of the other organization's job counts, but its date never shows.
  EXPECT_EQ(brief(all), (V{"bob:4/3/2024-09-01", "Alice:2/2/2024-03-01", "Carl:0/0/null"}));
  struct Case {
    Json args;
    V rows;
  };
  // The dates narrow last_seen alone and leave both counts as they were. With a start after the
  // spring job, bob falls back on his fall photo and Alice has no date left, yet she keeps 2/2. An
  // end on the spring job's own day still shows that job, so the end is inclusive. A null bound is
  // the same as no bound.
  const Case cases[] = {
      {{{"startDate", "2024-06-01"}}, {"bob:4/3/2024-09-01", "Alice:2/2/null", "Carl:0/0/null"}},
      {{{"startDate", "2024-01-01"}, {"endDate", "2024-03-01"}},
       {"bob:4/3/2024-03-01", "Alice:2/2/2024-03-01", "Carl:0/0/null"}},
      {{{"startDate", ""}, {"endDate", nullptr}},
       {"bob:4/3/2024-09-01", "Alice:2/2/2024-03-01", "Carl:0/0/null"}},
      {{{"endDate", ""}}, {"bob:4/3/null", "Alice:2/2/null", "Carl:0/0/null"}},
  };
  for (const auto& c : cases) EXPECT_EQ(brief(per_subject(c.args)), c.rows) << c.args.dump();
  // Equal counts sort by name without regard to case.
  exec(
      "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
      "(5, 'e5', 'adam', 1), (6, 'e6', 'Bert', 1)");
  // The three subjects without photos tie at zero. A plain byte comparison would put Bert and Carl
  // before adam, because capitals sort before small letters.
  EXPECT_EQ(brief(per_subject(Json::object())),
            (V{"bob:4/3/2024-09-01", "Alice:2/2/2024-03-01", "adam:0/0/null", "Bert:0/0/null",
               "Carl:0/0/null"}));
  // An organization that does not exist gives an empty list, not an error.
  EXPECT_EQ(ok(commands::cmd_reports_photos_per_subject, "reports_photos_per_subject",
               {{"organizationId", 99}}),
            Json::array());
  EXPECT_EQ(refused(commands::cmd_reports_photos_per_subject, "reports_photos_per_subject",
                    {{"organizationId", 1}, {"startDate", 7}}),
            "invalid args `startDate` for command `reports_photos_per_subject`: invalid type: "
            "integer `7`, expected a string");
}

TEST_F(ReportsTest, CascadeStats) {
  Json rows =
      ok(commands::cmd_reports_cascade_stats, "reports_cascade_stats", {{"organizationId", 1}});
  ASSERT_EQ(rows.size(), 4u);
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r["job_id"]);
  // Newest id first, whatever the shoot dates say: the undated job 12 keeps its place between 13
  // and 11. Job 14 is absent because it belongs to the other organization.
  EXPECT_EQ(ids, (std::vector<int64_t>{13, 12, 11, 10}));
  // The fourth face has no cascade outcome, so it counts in the total of 4 but in none of the
  // three outcome counts. Of the three numbers read, one agrees and one disagrees; the 12 has no
  // matched subject and is in neither, so the two need not add up to the numbers read. The two
  // alternates are bob's: he is the only subject linked to the fall photo, and being matched to a
  // face there does not bring in Alice or Carl.
  EXPECT_EQ(rows[2].dump(),
            R"({"job_id":11,"external_id":"j11","name":"Fall","shoot_date":"2024-09-01",)"
            R"("status":"draft","faces_total":4,"faces_adaface_direct":1,"faces_borderline":1,)"
            R"("faces_below_floor":1,"aws_calls_made":0,"aws_calls_skipped_high":5,)"
            R"("aws_calls_skipped_low":0,"cascade_high_threshold":0.4,"cascade_low_threshold":0.3,)"
            R"("ocr_numbers_read":3,"ocr_agreed_with_match":1,"ocr_disagreed_with_match":1,)"
            R"("alternates_in_use":2})");
  // Spring: bob and Alice appear; Carl's face was detected but he is not linked to a photo.
  EXPECT_EQ(rows[3]["alternates_in_use"], 3);
  // The number read in the spring job was matched to Carl, who has no jersey number. With nothing
  // to compare, it neither agrees nor disagrees.
  EXPECT_EQ(rows[3]["ocr_disagreed_with_match"], 0);
  EXPECT_EQ(rows[1]["shoot_date"], nullptr);
  // A job without photos still gets its row, with zero counts and the default thresholds, rather
  // than being dropped by a join.
  EXPECT_EQ(rows[0].dump(),
            R"({"job_id":13,"external_id":"j13","name":"Empty","shoot_date":"2024-10-01",)"
            R"("status":"draft","faces_total":0,"faces_adaface_direct":0,"faces_borderline":0,)"
            R"("faces_below_floor":0,"aws_calls_made":0,"aws_calls_skipped_high":0,)"
            R"("aws_calls_skipped_low":0,"cascade_high_threshold":0.4,"cascade_low_threshold":0.3,)"
            R"("ocr_numbers_read":0,"ocr_agreed_with_match":0,"ocr_disagreed_with_match":0,)"
            R"("alternates_in_use":0})");
  EXPECT_EQ(ok(cmd_reports_cascade_stats, "reports_cascade_stats", {{"organizationId", 99}}),
            Json::array());
}

// The counts as one statement per count worked them out (a walk of the job's faces each); the
// command's single walk must answer the same on a database of every awkward case.
constexpr std::string_view kCascadeStatsPerCount = R"SQL(
SELECT j.id, j.external_id, j.name, j.shoot_date, j.status,
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    WHERE jp.job_id = j.id),
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    WHERE jp.job_id = j.id AND fd.match_source_cascade = 'adaface_direct'),
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    WHERE jp.job_id = j.id AND fd.match_source_cascade = 'borderline'),
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    WHERE jp.job_id = j.id AND fd.match_source_cascade = 'below_floor'),
  COALESCE(j.cascade_aws_calls_made, 0),
  COALESCE(j.cascade_aws_calls_skipped_high, 0),
  COALESCE(j.cascade_aws_calls_skipped_low, 0),
  COALESCE(j.cascade_high_threshold, 0.40),
  COALESCE(j.cascade_low_threshold, 0.30),
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    WHERE jp.job_id = j.id AND fd.ocr_number IS NOT NULL AND fd.ocr_number != ''),
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    JOIN subjects s ON s.id = fd.matched_subject_id
    WHERE jp.job_id = j.id AND fd.ocr_number IS NOT NULL AND fd.ocr_number != ''
      AND s.jersey_number IS NOT NULL AND fd.ocr_number = s.jersey_number),
  (SELECT COUNT(*) FROM job_photos jp CROSS JOIN face_detections fd ON fd.photo_id = jp.id
    JOIN subjects s ON s.id = fd.matched_subject_id
    WHERE jp.job_id = j.id AND fd.ocr_number IS NOT NULL AND fd.ocr_number != ''
      AND s.jersey_number IS NOT NULL AND fd.ocr_number != s.jersey_number),
  (SELECT COUNT(*) FROM face_embeddings fe
    WHERE fe.source_image_path LIKE 'alternate:%'
      AND fe.subject_id IN (SELECT DISTINCT ps.subject_id FROM photo_subjects ps
                            JOIN job_photos jp ON jp.id = ps.photo_id WHERE jp.job_id = j.id))
FROM jobs j
WHERE j.organization_id = ?1
ORDER BY j.id DESC)SQL";

TEST_F(ReportsTest, CascadeStatsAnswerAsOneStatementPerCount) {
  // Random rows over the fixture's: values of every kind in the compared columns (NULL, empty,
  // text, a number stored as an integer, no matched subject), subjects of other organizations,
  // photos without faces, jobs without photos, an organization of its own.
  std::mt19937 rng(20261216);
  // The values are SQL literals pasted into the statement as they stand, so a quoted '7' is
  // offered as text, a bare 7 as an integer and NULL as no value.
  auto pick = [&](std::initializer_list<const char*> values) {
    return std::string(values.begin()[rng() % values.size()]);
  };
  exec("INSERT INTO organizations (id, name) VALUES (3, 'Third')");
  // The organization is 1 to 3, so the new subjects also spread over the two from the fixture. C++
  // does not fix the order in which the arguments draw from the generator, so the rows may differ
  // between compilers. That does no harm, because both answers are worked out from the same rows.
  for (int id = 20; id < 40; ++id)
    exec(fmt::format(
        "INSERT INTO subjects (id, external_id, display_name, organization_id, jersey_number) "
        "VALUES ({}, 'r{}', 'R', {}, {})",
        id, id, 1 + rng() % 3, pick({"NULL", "'7'", "'07'", "'12'", "''", "7", "12"})));
  // Photo ids start well above the fixture's 100 to 140 and run on across the jobs, so none
  // repeats.
  int64_t photo = 1000;
  for (int job = 50; job < 80; ++job) {
    exec(fmt::format(
        "INSERT INTO jobs (id, external_id, name, organization_id, cascade_high_threshold) "
        "VALUES ({}, 'x{}', 'X', {}, {})",
        job, job, 1 + rng() % 3, pick({"0.4", "0.55"})));
    // Zero to five photos for a job; the zero gives jobs without photos.
    for (int p = int(rng() % 6); p > 0; --p, ++photo) {
      exec(fmt::format("INSERT INTO job_photos (id, job_id, file_path) VALUES ({}, {}, 'p')", photo,
                       job));
      // About half of the photos are linked to a subject, one of the ids 20 to 39 made above. The
      // link is drawn apart from the faces, so a photo's subject and its matched faces often
      // disagree, as they may in the report.
      if (rng() % 2)
        exec(fmt::format(
            "INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({}, {}, 'auto')",
            photo, 20 + rng() % 20));
      // Zero to four faces for a photo. The outcome 'other' must count in the total and in no
      // outcome count, just like NULL.
      for (int f = int(rng() % 5); f > 0; --f)
        exec(fmt::format(
            "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
            "matched_subject_id, match_source_cascade, ocr_number) VALUES ({}, 0, 0, 1, 1, "
            "x'00', {}, {}, {})",
            photo, pick({"NULL", "20", "25", "31", "39"}),
            pick({"NULL", "'adaface_direct'", "'borderline'", "'below_floor'", "'other'"}),
            pick({"NULL", "''", "'7'", "'07'", "'12'", "7", "12"})));
    }
  }
  // Every third subject, 20, 23 and so on to 38, gets an alternate, so the linked subjects are a
  // mix of those with and without one.
  for (int id = 20; id < 40; id += 3)
    exec(fmt::format(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES ({}, "
        "x'00', 'alternate:{}.jpg')",
        id, id));

  // In the order of the columns in kCascadeStatsPerCount, since the two answers are compared by
  // position. A new column has to be added at the same place in both.
  const std::vector<std::string> keys = {"job_id",
                                         "external_id",
                                         "name",
                                         "shoot_date",
                                         "status",
                                         "faces_total",
                                         "faces_adaface_direct",
                                         "faces_borderline",
                                         "faces_below_floor",
                                         "aws_calls_made",
                                         "aws_calls_skipped_high",
                                         "aws_calls_skipped_low",
                                         "cascade_high_threshold",
                                         "cascade_low_threshold",
                                         "ocr_numbers_read",
                                         "ocr_agreed_with_match",
                                         "ocr_disagreed_with_match",
                                         "alternates_in_use"};
  // Converts by the type SQLite reports for the value, so that counts compare as numbers and a
  // missing shoot date as null instead of as text.
  auto cell = [](db::Statement& st, int i) -> Json {
    switch (st.column_type(i)) {
      case db::ColumnType::Integer:
        return st.int64(i);
      case db::ColumnType::Float:
        return st.dbl(i);
      case db::ColumnType::Null:
        return nullptr;
      default:
        return st.text(i);
    }
  };
  int64_t faces = 0;
  // Organization 99 does not exist; both sides must then give an empty list.
  for (int64_t org : {1, 2, 3, 99}) {
    auto expected = pool().writer()->query_all(
        kCascadeStatsPerCount,
        [&](db::Statement& st) {
          Json row = Json::array();
          for (int i = 0; i < int(keys.size()); ++i) row.push_back(cell(st, i));
          return row;
        },
        org);
    ASSERT_TRUE(expected) << expected.error().chain();
    Json answer =
        ok(commands::cmd_reports_cascade_stats, "reports_cascade_stats", {{"organizationId", org}});
    // Rebuilds the command's objects as plain arrays in the order of the keys, the shape the
    // expected rows have. A key missing from the answer makes at() throw, so it cannot pass
    // unnoticed.
    Json got = Json::array();
    for (const auto& r : answer) {
      Json row = Json::array();
      for (const auto& k : keys) row.push_back(r.at(k));
      got.push_back(std::move(row));
      faces += r.at("faces_total").get<int64_t>();
    }
    // The rows are compared as a list, so their order has to agree too.
    EXPECT_EQ(got, Json(*expected)) << "organization " << org;
  }
  EXPECT_GT(faces, 50);  // the seeded rows took part
}

TEST_F(ReportsTest, WriteCsv) {
  testing::TempDir tmp;
  const auto file = (tmp / "r.csv").string();
  // The two writes below must each replace the whole file. The second leaves just two bytes, so
  // any tail of older content would show.
  testing::write_file(file, "old content that is longer");
  auto write = [&](Json header, Json rows) {
    return call(commands::cmd_reports_write_csv, "reports_write_csv",
                {{"path", file}, {"header", std::move(header)}, {"rows", std::move(rows)}});
  };
  // A comma, a quote, a carriage return or a line feed puts a cell in quotes, and a quote inside
  // is doubled. A leading equals sign, blanks and tabs pass through unquoted. Rows may be shorter
  // or longer than the header: they are not padded, and a row without cells is a bare line end.
  ASSERT_TRUE(write({"a,b", "\"", "=1+2", " sp\t"},
                    {{"x", "y"}, Json::array(), {"\r", "line\nbreak", ""}, {"only"}}));
  EXPECT_EQ(testing::read_file(file),
            "\"a,b\",\"\"\"\",=1+2, sp\t\r\nx,y\r\n\r\n\"\r\",\"line\nbreak\",\r\nonly\r\n");
  // The header line is written even when it has no cells, so the file holds one line end and is
  // not empty.
  ASSERT_TRUE(write(Json::array(), Json::array()));
  EXPECT_EQ(testing::read_file(file), "\r\n");

  // The rows are spelled with Json::array because a braced list of pairs that begin with a string
  // builds an object, as the command arguments above do.
  EXPECT_EQ(write({"h"}, Json::array({Json::array({"x", 7})})).error().outermost(),
            "invalid args `rows` for command `reports_write_csv`: invalid type: integer `7`, "
            "expected a string");
  EXPECT_EQ(write({"h"}, Json::array({Json::array({nullptr})})).error().outermost(),
            "invalid args `rows` for command `reports_write_csv`: invalid type: null, expected a "
            "string");
  // The file still holds the previous write: both bad calls were turned down before it was
  // touched.
  EXPECT_EQ(testing::read_file(file), "\r\n");
  EXPECT_EQ(refused(commands::cmd_reports_write_csv, "reports_write_csv",
                    {{"path", ""}, {"header", {"h"}}, {"rows", Json::array()}}),
            "CSV path is empty");
  const std::string no_folder = (tmp / "missing" / "r.csv").string();
  EXPECT_EQ(refused(commands::cmd_reports_write_csv, "reports_write_csv",
                    {{"path", no_folder}, {"header", {"h"}}, {"rows", Json::array()}}),
            "writing CSV to " + no_folder);
  // The writer does not create the folder it was pointed at.
  EXPECT_FALSE(std::filesystem::exists(tmp / "missing"));
}

TEST_F(ReportsTest, WriteCsvReplacesTheFileALinkNamesAndNeverWhatIsNotAFile) {
  namespace fs = std::filesystem;
  testing::TempDir tmp;
  auto write = [&](const fs::path& path) {
    return call(commands::cmd_reports_write_csv, "reports_write_csv",
                {{"path", path.string()}, {"header", {"h"}}, {"rows", Json::array()}});
  };
  testing::write_file(tmp / "kept" / "r.csv", "old");
  fs::create_symlink(tmp / "kept" / "r.csv", tmp / "link.csv");
  // The target is relative, so it counts from the link's own folder and not from the working
  // directory. The write has to follow two links, one relative and one absolute.
  fs::create_symlink("link.csv", tmp / "link-to-link.csv");
  ASSERT_TRUE(write(tmp / "link-to-link.csv"));
  EXPECT_EQ(testing::read_file(tmp / "kept" / "r.csv"), "h\r\n");
  // Renaming a finished file over the given path would turn the link into a plain file and leave
  // the real one old. Both links must survive, so the writer has to work on the path at their end.
  EXPECT_TRUE(fs::is_symlink(tmp / "link.csv"));
  EXPECT_TRUE(fs::is_symlink(tmp / "link-to-link.csv"));

  // A named pipe would block a writer that opened it; it is refused and stays a pipe.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(
      refused(commands::cmd_reports_write_csv, "reports_write_csv",
              {{"path", (tmp / "pipe").string()}, {"header", {"h"}}, {"rows", Json::array()}}),
      "writing CSV to " + (tmp / "pipe").string());
  // The chain puts the command's context first and the cause after it, while refused above sees
  // the context alone.
  EXPECT_EQ(write(tmp / "pipe").error().chain(), "writing CSV to " + (tmp / "pipe").string() +
                                                     ": " + (tmp / "pipe").string() +
                                                     " is a named pipe, not a regular file");
  // symlink_status looks at the entry itself, without opening the pipe or following a link.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(tmp / "pipe")));
  // The four entries are the kept folder, the two links and the pipe. The count does not go down
  // into the kept folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 4)
      << "no temporary file is left behind";
}

}  // namespace
}  // namespace quillmar::reports
