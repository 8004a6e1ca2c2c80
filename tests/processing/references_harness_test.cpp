// Reference faces through the harness with the generated models: headshot indexing creates
// subjects with references and thumbnails and a repeat reports the Person IDs as duplicates;
// the list, counts and delete; thumbnails embedded again; a folder enrolled, then gated; the
// thumbnail back-fill.

#include <gtest/gtest.h>

#include "db/pool.h"
#include "support/face_photos.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// One long scenario against a single harness process. Each step relies on the rows and thumbnails
// left by the ones before it, so the order of the blocks matters.
TEST(ReferencesHarness, IndexListEnrolAndBackfill) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  testing::TempDir dir;
  const fs::path photos = dir / "photos";
  testing::write_file(photos / "ann.jpg", testing::face_jpeg());
  testing::write_file(photos / "bob.jpg", testing::face_jpeg({{96, 160, 2}}));
  // Cy's photo has a folder of its own, so the enrolment further down finds one photo and not
  // Ann's or Bob's.
  testing::write_file(photos / "enrol" / "cy.jpg", testing::face_jpeg({{416, 416, 3}}));
  ::setenv("QUILLMAR_MODELS_DIR", testing::jersey_reading_models(dir.path()).c_str(), 1);
  // The models variable is set just around this constructor, because a child process takes its
  // environment when it starts.
  testing::HarnessProcess h(dir / "data", dir / "cache");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  ASSERT_TRUE(h.ready());
  {
    // The rows go straight into the harness's own database file, so this has to wait until the
    // harness is ready. The batch below refers to organization 1 and category 4. The block ends
    // the connection before the next command.
    auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->exec("INSERT INTO organizations (id, name) VALUES (1, 'School');"
                   "INSERT INTO categories (id, organization_id, name) VALUES (4, 1, 'Team')"));
  }
  // Ann's item is a plain array in field order and Bob's is an object with named keys; the command
  // accepts both forms, even mixed in one batch.
  const Json batch = {{"organizationId", 1},
                      {"categoryId", 4},
                      {"items",
                       {{(photos / "ann.jpg").string(), "Ann", "P1"},
                        {{"file_path", (photos / "bob.jpg").string()},
                         {"display_name", "Bob"},
                         {"external_id", "P2"}}}}};
  auto [code, created] = h.invoke("processing_index_headshots", batch);
  ASSERT_EQ(code, 200) << created.dump();
  EXPECT_EQ(created["created"], 2) << created.dump();
  // Thumbnails are named after the subject id, so the ids are needed to find the files.
  const int64_t ann = created["items"][0]["subject_id"], bob = created["items"][1]["subject_id"];
  EXPECT_TRUE(fs::exists(dir / "data" / "thumbnails" / (std::to_string(ann) + ".jpg")));
  EXPECT_TRUE(fs::exists(dir / "data" / "thumbnails" / (std::to_string(bob) + ".jpg")));

  // Duplicates are reported per item by Person ID, and the command as a whole still answers 200.
  auto [again_code, again] = h.invoke("processing_index_headshots", batch);
  ASSERT_EQ(again_code, 200);
  EXPECT_EQ(again["duplicate"], 2);
  EXPECT_EQ(again["items"][1]["status"], "duplicate_external_id");
  EXPECT_EQ(again["items"][1]["error_message"],
            "A subject with Person ID 'P2' already exists in this organization.");

  auto [list_code, list] = h.invoke("processing_list_subject_embeddings", {{"subjectId", ann}});
  ASSERT_EQ(list_code, 200);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["source_image_path"], (photos / "ann.jpg").string());
  // A reference made from a headshot file has no detection behind it.
  EXPECT_EQ(list[0]["detection_id"], nullptr);
  EXPECT_EQ(h.invoke("processing_subject_embedding_counts").second.size(), 2u);

  // Deleting Ann's reference leaves her thumbnail, from which the embedding pass makes one.
  EXPECT_EQ(
      h.invoke("processing_delete_subject_embedding", {{"embeddingId", list[0]["id"]}}).second,
      nullptr);
  EXPECT_EQ(h.invoke("processing_subject_embedding_count", {{"subjectId", ann}}).second, 0);
  auto [embed_code, embedded] =
      h.invoke("processing_enroll_existing_thumbnails", {{"organizationId", 1}});
  ASSERT_EQ(embed_code, 200) << embedded.dump();
  // Bob still has his reference, so Ann is the one subject this pass takes up.
  EXPECT_EQ(embedded["total"], 1);
  EXPECT_EQ(embedded["created"], 1) << embedded.dump();
  EXPECT_EQ(h.invoke("processing_subject_embedding_count", {{"subjectId", ann}}).second, 1);

  // A new subject enrolled from a folder, then the same folder again.
  {
    // The id is fixed at 50 so that the requests below can name it, and the row starts without a
    // thumbnail.
    auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->exec("INSERT INTO subjects (id, external_id, display_name, organization_id) "
                   "VALUES (50, 'P3', 'Cy', 1)"));
  }
  const Json enrol = {
      {"subjectId", 50}, {"folder", (photos / "enrol").string()}, {"recursive", false}};
  auto [enrol_code, enrolled] = h.invoke("processing_enroll_subject_from_folder", enrol);
  ASSERT_EQ(enrol_code, 200) << enrolled.dump();
  EXPECT_EQ(enrolled["embeddings_added"], 1);
  // The same photo a second time is counted as gated and adds nothing, yet the call succeeds.
  auto [gated_code, gated] = h.invoke("processing_enroll_subject_from_folder", enrol);
  ASSERT_EQ(gated_code, 200);
  EXPECT_EQ(gated["gated"], 1);
  EXPECT_EQ(gated["embeddings_added"], 0);

  // The back-fill: Cy got a thumbnail from enrolment; clearing it makes one from the newest
  // reference again.
  {
    auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("UPDATE subjects SET thumbnail_path = NULL WHERE id = 50"));
  }
  // Ann and Bob still have their thumbnails, so scanned is 1: just subject 50, whose path was
  // cleared above.
  auto [fill_code, filled] = h.invoke("processing_backfill_thumbnails");
  ASSERT_EQ(fill_code, 200);
  EXPECT_EQ(filled.dump(), R"({"scanned":1,"generated":1,"skipped_no_source":0,"errored":0})");

  // Json::array is spelled out because a brace pair that starts with a string could be read as a
  // key and its value. The item lacks its third element, the Person ID, and the error gives the
  // length found, 2, against the 3 expected.
  auto [bad_code, bad] =
      h.invoke("processing_index_headshots",
               {{"organizationId", 1}, {"items", Json::array({Json::array({"/a.jpg", "A"})})}});
  EXPECT_NE(bad_code, 200);
  EXPECT_EQ(
      bad.dump(),
      R"({"error":"invalid args `items` for command `processing_index_headshots`: invalid length 2, expected struct IndexHeadshotInput with 3 elements"})");
}

}  // namespace
}  // namespace quillmar
