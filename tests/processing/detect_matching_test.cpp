// Matching a face in a detection run: galleries and context loaders over a real database, the
// colour clusters, scoring and the jersey boost, and the cascade's decisions and rows.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/settings_store.h"
#include "face/cosine.h"
#include "processing/detect/cascade.h"
#include "processing/detect/galleries.h"
#include "processing/detect/scoring.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

// A unit vector at angle acos(similarity) from axis 0, in the plane of axes 0 and `axis`.
std::vector<float> at_similarity(float similarity, size_t axis = 1) {
  // All other axes stay zero, so the squared length is s * s + (1 - s * s) = 1. The similarity
  // must lie within -1 to 1, or the root below is not a number.
  std::vector<float> v(face::kEmbeddingDims, 0.0f);
  v[0] = similarity;
  v[axis] = std::sqrt(1 - similarity * similarity);
  return v;
}
// Similarity 1 gives the pure axis 0 vector, so the cosine between this face and at_similarity(s)
// is s itself. The galleries below can therefore be written directly as scores.
const std::vector<float> kFace = at_similarity(1.0f);

std::string blob_sql(const std::vector<float>& v) {
  auto blob = *face::encode_embedding_blob(v);
  static const char* hex = "0123456789abcdef";
  std::string out = "x'";
  // High half of the byte first, then the low half. The unsigned type matters: a negative char
  // would give a negative index.
  for (unsigned char c : blob) out += {hex[c >> 4], hex[c & 15]};
  return out + "'";
}

// Keeps the order of the list, so a comparison checks the sorting too. Four decimals hide float
// noise but still show the 0.001 gap below the ceiling.
std::vector<std::string> scores_text(const std::vector<SubjectScore>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(fmt::format("{}:{:.4f}", s.subject_id, s.score));
  return out;
}

TEST(DetectScoring, JerseyBoostTable) {
  // Numbers are compared as exact text, without trimming or conversion, so " 12" and "12" differ,
  // as do "07" and "7". Subject 9 of the cases has no number at all.
  const JerseyNumberMap jerseys{{1, "12"}, {2, "12"}, {3, " 12"}, {4, "7"}};
  struct Case {
    const char* what;
    std::vector<SubjectScore> in;
    std::optional<std::string> text;
    float ceiling;
    std::vector<std::string> out;
  };
  // A match adds 0.15 and is capped at the ceiling minus 0.001, then the list is sorted again. So
  // 0.40 becomes 0.55 and is cut to 0.4490, while 0.28 becomes 0.43 and overtakes 0.30. The cap
  // can also lower a score, as with 0.4495. A NaN ceiling makes its comparisons false, so 0.55
  // stays.
  const Case cases[] = {
      {"capped below the ceiling",
       {{9, 0, 0.44f}, {4, 0, 0.40f}},
       "7",
       0.45f,
       {"4:0.4490", "9:0.4400"}},
      {"a score near the ceiling drops to the cap", {{4, 0, 0.4495f}}, "7", 0.45f, {"4:0.4490"}},
      {"top at the ceiling: nothing",
       {{9, 0, 0.45f}, {4, 0, 0.30f}},
       "7",
       0.45f,
       {"9:0.4500", "4:0.3000"}},
      {"both stored 12 are boosted, a leading blank is not",
       {{1, 0, 0.10f}, {2, 0, 0.20f}, {3, 0, 0.30f}},
       "12",
       0.45f,
       {"2:0.3500", "3:0.3000", "1:0.2500"}},
      {"B moves to the top", {{9, 0, 0.30f}, {4, 0, 0.28f}}, "7", 0.45f, {"4:0.4300", "9:0.3000"}},
      {"07 is not 7", {{4, 0, 0.20f}}, "07", 0.45f, {"4:0.2000"}},
      {"no text", {{4, 0, 0.20f}}, std::nullopt, 0.45f, {"4:0.2000"}},
      {"NaN ceiling: no cap", {{4, 0, 0.40f}}, "7", std::nanf(""), {"4:0.5500"}},
  };
  for (const Case& c : cases) {
    auto list = c.in;
    // No face colour and empty colour maps, so the number alone decides in this table.
    apply_jersey_boost(list, c.text, std::nullopt, jerseys, {}, {}, c.ceiling);
    EXPECT_EQ(scores_text(list), c.out) << c.what;
  }
  // With a face colour, a candidate whose team colours are all far away keeps its score.
  auto list = std::vector<SubjectScore>{{4, 0, 0.20f}};
  // White is about 765 away from the black team colour, so the matching number gives no boost. The
  // cluster holds 20 samples and carries no count penalty. The grey 0x101010 further down is only
  // about 48 away and gets the full 0.15.
  apply_jersey_boost(list, "7", 0xffffff, jerseys, {{4, 10}}, {{10, {{0x000000, 20}}}}, 0.45f);
  EXPECT_EQ(scores_text(list), (std::vector<std::string>{"4:0.2000"}));
  apply_jersey_boost(list, "7", 0x101010, jerseys, {{4, 10}}, {{10, {{0x000000, 20}}}}, 0.45f);
  EXPECT_EQ(scores_text(list), (std::vector<std::string>{"4:0.3500"}));
}

TEST(DetectScoring, ScoresOnePerSubject) {
  // Subject 1 has two equal scores to test the tie, subject 2 a good and a poor one to show that
  // the best reference counts, not the mean or the last.
  const std::vector<GalleryEntry> gallery = {{10, 1, at_similarity(0.61f)},
                                             {11, 1, at_similarity(0.61f)},
                                             {12, 2, at_similarity(0.9f)},
                                             {13, 2, at_similarity(0.2f)}};
  auto list = score_subjects(kFace, gallery);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].subject_id, 2);
  EXPECT_EQ(list[0].embedding_id, 12);
  EXPECT_EQ(list[1].embedding_id, 10);  // equal best scores keep the first reference
  // One value short of the 512 of an embedding. A face of the wrong length scores 0 everywhere
  // instead of raising an error or reading past its end.
  std::vector<float> short_face(511, 0.1f);
  for (const auto& s : score_subjects(short_face, gallery)) EXPECT_EQ(s.score, 0.0f);
  EXPECT_TRUE(score_subjects(kFace, {}).empty());
}

TEST(DetectColors, ClustersAndDistances) {
  EXPECT_FLOAT_EQ(redmean_distance(0x102030, 0x102030), 0.0f);
  // A 12-sample cluster carries 8 x 5 of penalty.
  EXPECT_FLOAT_EQ(cluster_distance(0x102030, {0x102030, 12}), 40.0f);
  // From 20 samples upwards the penalty is zero. At 25 it must not turn negative and make the
  // cluster look nearer than it is.
  EXPECT_FLOAT_EQ(cluster_distance(0x102030, {0x102030, 25}), 0.0f);
  // A count far below zero gives the largest penalty instead of wrapping.
  EXPECT_GT(cluster_distance(0x102030, {0x102030, std::numeric_limits<int64_t>::min()}), 4e19f);

  testing::TestDb db;
  auto w = db.pool().writer();
  // Category 1: five colours far apart (red 10, green 8, blue 6, grey 4, black 3 samples) ->
  // four clusters, the fifth merged into its nearest. Category 2: two colours that merge.
  // Old, near-white and other-source samples do not count.
  std::string sql =
      "INSERT INTO organizations (id, name) VALUES (1, 'O');"
      "INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 1, "
      "'c');";
  // Appends one row per sample, because a cluster's count comes from the number of rows. The text
  // is run later in a single exec.
  auto samples = [&](int category, int64_t rgb, int n, const char* source = "auto_approved",
                     const char* when = "CURRENT_TIMESTAMP") {
    for (int i = 0; i < n; ++i)
      sql += fmt::format(
          "INSERT INTO category_color_samples (category_id, color_rgb, source, sampled_at) "
          "VALUES ({}, {}, '{}', {});",
          category, rgb, source, when);
  };
  // The samples that count are 10 + 8 + 6 + 4 + 3 = 31. Both 'auto_approved' and 'confirmed' are
  // accepted as sources.
  samples(1, 0xff0000, 10);
  samples(1, 0x00ff00, 8, "confirmed");
  samples(1, 0x0000ff, 6);
  samples(1, 0x808080, 4);
  samples(1, 0x000000, 3);
  // White sums to 765, over the limit. With 30 rows it would be the largest cluster if it got
  // through, as would the next two groups.
  samples(1, 0xffffff, 30);            // channel sum above 700
  samples(1, 0xffff00, 30, "manual");  // other source
  samples(1, 0x00ffff, 30, "auto_approved", "datetime('now', '-400 days')");
  samples(2, 0x000000, 5);
  samples(2, 0x000028, 2);  // 69 away: merges
  ASSERT_TRUE(w->exec(sql)) << sql;
  // Category 2 is asked for twice, and its count must still be 7, not 14. Category 3 exists but
  // has no samples.
  auto clusters = load_learned_color_clusters(*w, {1, 2, 2, 3});
  ASSERT_TRUE(clusters) << clusters.error().chain();
  ASSERT_EQ(clusters->at(1).size(), 4u);
  // Clusters come largest first. Red keeps its colour and count because black merges elsewhere: by
  // redmean it is about 384 from grey and about 403 from red.
  EXPECT_EQ(clusters->at(1)[0].rgb, 0xff0000);
  EXPECT_EQ(clusters->at(1)[0].count, 10);
  int64_t total = 0;
  for (const auto& c : clusters->at(1)) total += c.count;
  EXPECT_EQ(total, 31);  // the black samples merged, none lost
  ASSERT_EQ(clusters->at(2).size(), 1u);
  EXPECT_EQ(clusters->at(2)[0].count, 7);
  // A category without usable samples has no entry at all, so callers must look it up with that in
  // mind.
  EXPECT_EQ(clusters->count(3), 0u);
  // An empty list of ids gives an empty map, not an SQL error.
  EXPECT_TRUE(load_learned_color_clusters(*w, {})->empty());

  // A kit colour joins its category at full count; a kit-only category gets one cluster.
  auto combined = build_category_color_map(*clusters, {{2, {0x00ff00}}, {3, {0x123456}}});
  // The learned cluster stays in front and the kit colour is added behind it, without merging the
  // two.
  ASSERT_EQ(combined.at(2).size(), 2u);
  // The full count frees a kit colour from the penalty for small samples, which is why the
  // distance to the kit-only category below is exactly 0.
  EXPECT_EQ(combined.at(2)[1].count, CLUSTER_FULL_COUNT);
  ASSERT_EQ(combined.at(3).size(), 1u);
  EXPECT_FLOAT_EQ(cluster_distance(0x123456, combined.at(3)[0]), 0.0f);
}

TEST(DetectColors, MergeDistanceBoundary) {
  // Green alone: q = 4 dg^2, so 40 levels of green are exactly 80 apart and 41 are 82.
  EXPECT_FLOAT_EQ(redmean_distance(0x000000, 0x002800), 80.0f);
  testing::TestDb db;
  auto w = db.pool().writer();
  // 10240 is 0x2800, or green 40, and 10496 is 0x2900, or green 41. Two black samples against one
  // green make black the larger group, so the order of the clusters is fixed.
  ASSERT_TRUE(
      w->exec("INSERT INTO organizations (id, name) VALUES (1, 'O');"
              "INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'a'), (2, 1, 'b');"
              "INSERT INTO category_color_samples (category_id, color_rgb, source) VALUES "
              "(1, 0, 'confirmed'), (1, 0, 'confirmed'), (1, 10240, 'confirmed'),"
              "(2, 0, 'confirmed'), (2, 0, 'confirmed'), (2, 10496, 'confirmed');"));
  auto clusters = load_learned_color_clusters(*w, {1, 2});
  ASSERT_TRUE(clusters);
  // A distance of exactly 80 still merges. The mean is weighted by samples, (0 + 0 + 40) / 3.
  ASSERT_EQ(clusters->at(1).size(), 1u);
  EXPECT_EQ(clusters->at(1)[0].count, 3);
  EXPECT_EQ(clusters->at(1)[0].rgb, 0x000d00);  // mean green 40/3 rounds to 13
  // One level more, at 82, keeps two clusters, and the single green sample keeps its colour
  // unchanged.
  ASSERT_EQ(clusters->at(2).size(), 2u);
  EXPECT_EQ(clusters->at(2)[1].rgb, 0x002900);
}

class DetectGalleries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = db.pool().writer();
    // All references share one vector, so the tests can tell them apart by id alone and nothing
    // depends on scores.
    const std::string good = blob_sql(kFace);
    // Subject 1 is assigned and has a plain reference (10), an alternate (11), one without a path
    // (12) and one of the older model (13). Subject 2 is assigned but staff. Subject 4 has a
    // reference but no assignment, and subject 3 has an empty number and no reference.
    auto r = w->exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'O');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id, is_staff, "
        "jersey_number, category_id) VALUES (1, 'a', 'A', 1, 0, '7', NULL), (2, 'b', 'B', 1, 1, "
        "'9', NULL), (3, 'c', 'C', 1, 0, '', NULL), (4, 'd', 'D', 1, 0, NULL, NULL);"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'J', 1);"
        "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a'), (1, "
        "2, 'b');"
        "INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path, "
        "model_version) VALUES "
        "(10, 1, " +
        good + ", '/a.jpg', 'v5'), (11, 1, " + good +
        ", 'alternate:detection_id=3', 'v5'),"
        "(12, 1, " +
        good + ", NULL, 'v5'), (13, 1, " + good +
        ", '/old.jpg', 'v4'),"
        "(20, 2, " +
        good + ", '/staff.jpg', 'v5'), (40, 4, " + good + ", '/d.jpg', 'v5');");
    ASSERT_TRUE(r) << r.error().chain();
  }
  // Sorts the ids, so these tests do not depend on the order in which the loader returns its rows.
  std::vector<int64_t> ids(const std::vector<GalleryEntry>& g) {
    std::vector<int64_t> out;
    for (const auto& e : g) out.push_back(e.embedding_id);
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TestDb db;
};

TEST_F(DetectGalleries, ScopeStaffAlternatesAndModelVersion) {
  auto w = db.pool().writer();
  // Reference 12 must survive the alternate filter although its path is null: in SQL a plain NOT
  // LIKE on null is not true and would drop it. 11 is an alternate, 13 another version and 20
  // staff.
  EXPECT_EQ(ids(*load_reference_gallery(*w, "job", 1, "v5")), (std::vector<int64_t>{10, 12}));
  // The global scope adds 40, whose subject is not assigned to the job. Staff stay out here too.
  EXPECT_EQ(ids(*load_reference_gallery(*w, "global", 1, "v5")),
            (std::vector<int64_t>{10, 12, 40}));
  EXPECT_EQ(ids(*load_reference_gallery(*w, "Global", 1, "v4")), (std::vector<int64_t>{13}));
  // One load serves both galleries: entries_of keeps the alternates for the main one, and
  // non_alternate_entries_of leaves the headshots.
  auto rows = load_reference_gallery_with_alternates(*w, "job", 1, "v5");
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids(entries_of(*rows)), (std::vector<int64_t>{10, 11, 12}));
  EXPECT_EQ(ids(non_alternate_entries_of(*rows)), (std::vector<int64_t>{10, 12}));

  // The staff subject's number is in the jersey map, empty numbers are not.
  auto jerseys = load_jersey_numbers(*w, "job", 1);
  ASSERT_TRUE(jerseys);
  EXPECT_EQ(*jerseys, (JerseyNumberMap{{1, "7"}, {2, "9"}}));
  EXPECT_EQ(load_jersey_numbers(*w, "global", 1)->size(), 2u);

  // The match is exact and case-sensitive. Another spelling, a missing setting and a failed read
  // all fall back to the narrower "job".
  EXPECT_EQ(resolve_match_scope(std::optional<std::string>("global")), "global");
  EXPECT_EQ(resolve_match_scope(std::optional<std::string>("Global")), "job");
  EXPECT_EQ(resolve_match_scope(std::optional<std::string>()), "job");
  EXPECT_EQ(resolve_match_scope(tl::unexpected(Error("x"))), "job");
}

TEST_F(DetectGalleries, CorruptBlobFailsTheLoad) {
  auto w = db.pool().writer();
  // One byte short of the 2048 that 512 floats take.
  ASSERT_TRUE(
      w->exec("INSERT INTO face_embeddings (id, subject_id, embedding, model_version) "
              "VALUES (50, 4, zeroblob(2047), 'v5')"));
  auto g = load_reference_gallery(*w, "global", 1, "v5");
  // A single bad reference fails the whole load instead of being left out, so a subject cannot
  // silently vanish from the gallery.
  ASSERT_FALSE(g);
  // rfind with position 0 is a starts-with test. The message must name the embedding and the
  // subject, and the detail after the colon is left open.
  EXPECT_EQ(g.error().outermost().rfind("embedding 50 for subject 4 is corrupt: ", 0), 0u)
      << g.error().outermost();
}

TEST_F(DetectGalleries, CategoriesPhotosShadowAndSwitch) {
  auto w = db.pool().writer();
  // The ids and the paths are in different orders, so the expected list shows that photos are
  // sorted by path. The shadow rows belong to two jobs, to check that clearing one leaves the
  // other.
  ASSERT_TRUE(w->exec(
      "INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Red');"
      "UPDATE subjects SET category_id = 5 WHERE id = 1;"
      "INSERT INTO job_photos (id, job_id, file_path, status) VALUES (1, 1, '/b.jpg', 'error'),"
      "(2, 1, '/a.jpg', 'pending'), (3, 1, '/c.jpg', 'embedded'), (4, 1, '/d.jpg', 'matched');"
      "INSERT INTO match_shadow_log (job_id, photo_id) VALUES (1, 1), (2, 1);"));
  // Subjects 3 and 4 have a null category and are absent from the map, not mapped to zero.
  EXPECT_EQ(*load_subject_categories(*w, {1, 3, 4}), (SubjectCategoryMap{{1, 5}}));
  EXPECT_TRUE(load_subject_categories(*w, {})->empty());
  std::vector<std::string> paths;
  auto todo = load_photos_to_do(*w, 1);
  ASSERT_TRUE(todo);
  for (const auto& p : *todo) paths.push_back(p.file_path);
  // Photos in 'error' and 'matched' are taken again along with 'pending'. The 'embedded' one,
  // /c.jpg, is left out.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a.jpg", "/b.jpg", "/d.jpg"}));
  ASSERT_TRUE(clear_shadow_log(*w, 1));
  EXPECT_EQ(*w->query_one("SELECT group_concat(job_id) FROM match_shadow_log",
                          [](db::Statement& s) { return s.text(0); }),
            "2");

  // Exactly "0", "off" and "false" in lower case switch the comparison off. Anything else here,
  // even an empty value or a missing row, leaves it on.
  for (auto [stored, on] : std::initializer_list<std::pair<const char*, bool>>{{nullptr, true},
                                                                               {"0", false},
                                                                               {"off", false},
                                                                               {"false", false},
                                                                               {"OFF", true},
                                                                               {"False", true},
                                                                               {"1", true},
                                                                               {"", true}}) {
    ASSERT_TRUE(w->exec("DELETE FROM settings WHERE key = 'references_v2_enabled'"));
    if (stored) {
      ASSERT_TRUE(w->exec_params(
          "INSERT INTO settings (key, value) VALUES ('references_v2_enabled', ?1)", stored));
    }
    EXPECT_EQ(db::settings::references_v2_enabled(*w), on) << (stored ? stored : "missing");
  }
}

// ---- the cascade

struct CascadeFixture {
  // Owns the data behind a cascade context. ctx() hands out pointers to these members, so the
  // fixture must outlive the context, and a test may change a gallery afterwards without building
  // the context again.
  std::vector<GalleryEntry> main, headshots;
  JerseyNumberMap jerseys;
  SubjectCategoryMap categories;
  CategoryColorMap colors;
  CascadeContext ctx() {
    CascadeContext c;
    c.job_id = 1;
    // In order: automatic approval, review floor, quality, focus and relative size. The two zeros
    // switch the focus and size filters off, so these tests depend on scores and quality.
    c.thresholds = {0.45f, 0.25f, 0.7f, 0.0f, 0.0f};
    c.main_gallery = &main;
    c.headshot_gallery = &headshots;
    c.jerseys = &jerseys;
    c.categories = &categories;
    c.colors = &colors;
    return c;
  }
};

// The embedding is kFace, so a gallery entry at_similarity(s) scores s. The defaults pass the
// filters, and a test changes just the value it is about.
face::AnalyzedFace a_face(double w = 0.1, double h = 0.1, double score = 0.9,
                          std::optional<double> focus = 10.0) {
  face::AnalyzedFace f;
  f.embedding = kFace;
  f.bbox_x = 0.2, f.bbox_y = 0.3, f.bbox_w = w, f.bbox_h = h;
  f.score = score;
  f.focus = focus;
  return f;
}

TEST(DetectCascade, SourcesFiltersAndGuardrail) {
  const MatchThresholds t{0.45f, 0.25f, 0.7f, 5.0f, 0.6f};
  struct Source {
    float score;
    const char* source;
  };
  // Both limits include their own value: 0.45 is approved and 0.25 is in review. NaN fails both
  // comparisons and ends as unmatched, so a broken score cannot approve anyone.
  for (auto [score, source] :
       {Source{0.45f, "auto_approved"}, Source{0.4499f, "auto"}, Source{0.25f, "auto"},
        Source{0.2499f, "unmatched"}, Source{std::nanf(""), "unmatched"}})
    EXPECT_STREQ(source_by_thresholds(score, t), source) << score;

  // P = 0.6 with areas 1.0, 0.7 and 0.5: the last is skipped. Quality and focus below their
  // floors are skipped; a face without a focus score passes.
  const std::vector<face::AnalyzedFace> faces = {a_face(1.0, 1.0), a_face(0.7, 1.0),
                                                 a_face(0.5, 1.0)};
  // Sizes are judged against the largest face of the photo: 0.7 / 1.0 is above 0.6 and passes, 0.5
  // / 1.0 is below and fails.
  const double largest = largest_face_area(faces);
  EXPECT_TRUE(face_passes_filters(faces[1], largest, t));
  EXPECT_FALSE(face_passes_filters(faces[2], largest, t));
  EXPECT_FALSE(face_passes_filters(a_face(1, 1, 0.69), 1, t));
  EXPECT_FALSE(face_passes_filters(a_face(1, 1, 0.9, 4.9), 1, t));
  EXPECT_TRUE(face_passes_filters(a_face(1, 1, 0.9, std::nullopt), 1, t));

  // Subject 1 only through an alternate (0.9); its headshot scores 0.40: held in review at
  // 0.40. Headshots alone at 0.9: approved. No headshots: held at M. Comparison off: approved.
  CascadeFixture fx;
  fx.main = {{11, 1, at_similarity(0.9f)}, {10, 1, at_similarity(0.40f)}};
  fx.headshots = {{10, 1, at_similarity(0.40f)}};
  auto ctx = fx.ctx();
  ShadowValues shadow;
  // The main gallery alone would approve at 0.9. The headshots reach just 0.40, under the 0.45
  // limit, so the source drops to "auto" and the lower score is reported as the confidence.
  auto held = decide_match(a_face(), ctx, &shadow);
  EXPECT_EQ(held.source, "auto");
  EXPECT_NEAR(*held.confidence, 0.40f, 1e-5);
  // The old side scores the headshots alone and the new side the main gallery with its alternates.
  // The sources differ, yet the two agree, as both name subject 1.
  EXPECT_EQ(shadow.old_source, "auto");
  EXPECT_EQ(shadow.new_source, "auto_approved");
  EXPECT_TRUE(shadow.agree());

  // The context sees this change through its pointer. The calls from here on pass no shadow
  // values, which are optional.
  fx.headshots = {{10, 1, at_similarity(0.9f)}};
  EXPECT_EQ(decide_match(a_face(), ctx, nullptr).source, "auto_approved");
  fx.headshots.clear();
  auto at_floor = decide_match(a_face(), ctx, nullptr);
  EXPECT_EQ(at_floor.source, "auto");
  // With no headshot to confirm the match the confidence is set to the review floor of 0.25, not
  // to the 0.9 of the alternate.
  EXPECT_FLOAT_EQ(*at_floor.confidence, 0.25f);
  ctx.references_v2 = false;
  EXPECT_EQ(decide_match(a_face(), ctx, nullptr).source, "auto_approved");

  // A jersey match lifts review towards, never to, auto-approval; below M keeps the subject.
  fx.main = {{30, 3, at_similarity(0.2f)}};
  // The reference scores 0.2, just under the review floor, so the jersey number decides between
  // unmatched and review.
  fx.jerseys = {{3, "7"}};
  auto face = a_face();
  auto below = decide_match(face, ctx, nullptr);
  EXPECT_EQ(below.source, "unmatched");
  EXPECT_EQ(below.subject, 3);
  face.jersey_text = "7";
  auto lifted = decide_match(face, ctx, nullptr);
  EXPECT_EQ(lifted.source, "auto");
  // 0.2 + 0.15 = 0.35, over the floor of 0.25 and under the approval limit of 0.45.
  EXPECT_NEAR(*lifted.confidence, 0.35f, 1e-5);
  // A boost raises existing candidates but cannot create one, so with an empty gallery the jersey
  // number finds no subject and the top similarity is 0.
  fx.main.clear();
  auto none = decide_match(face, ctx, nullptr);
  EXPECT_EQ(none.source, "unmatched");
  EXPECT_FALSE(none.subject);
  EXPECT_EQ(none.top_similarity, 0.0);
}

TEST(DetectCascade, StoresDetectionAndShadowRows) {
  testing::TestDb db;
  auto w = db.pool().writer();
  ASSERT_TRUE(w->exec(
      "INSERT INTO organizations (id, name) VALUES (1, 'O');"
      "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'A', "
      "1);"
      "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'J', 1);"
      "INSERT INTO job_photos (id, job_id, file_path) VALUES (7, 1, '/p.jpg');"));
  CascadeFixture fx;
  fx.main = {{10, 1, at_similarity(0.6f)}};
  // Both galleries are the same, so the headshots confirm the approval and the two sides of the
  // shadow row agree.
  fx.headshots = fx.main;
  auto ctx = fx.ctx();
  auto face = a_face();
  face.jersey_text = "12";
  // 0.01 is the area of the largest face, here the 0.1 x 0.1 of this one.
  auto kept = match_and_store_face(*w, 7, face, 0.01, ctx);
  ASSERT_TRUE(kept) << kept.error().chain();
  EXPECT_TRUE(kept->kept);
  EXPECT_EQ(kept->source, "auto_approved");
  // Quality 0.5 is under the floor of 0.7. A filtered face is a successful result with kept false
  // and writes no rows, which the queries below rely on: they name no photo and expect a single
  // row.
  auto skipped = match_and_store_face(*w, 7, a_face(0.1, 0.1, 0.5), 0.01, ctx);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->kept);

  auto row = w->query_one(
      "SELECT photo_id, matched_subject_id, round(match_confidence, 4), match_source, ocr_number, "
      "match_source_cascade, round(adaface_top_similarity, 4), length(embedding), quality, "
      "bbox_w FROM face_detections",
      [](db::Statement& s) {
        return fmt::format("{} {} {} {} {} {} {} {} {} {}", s.int64(0), s.int64(1), s.dbl(2),
                           s.text(3), s.text(4), s.text(5), s.dbl(6), s.int64(7), s.dbl(8),
                           s.dbl(9));
      });
  ASSERT_TRUE(row) << row.error().chain();
  // The similarity is stored both as the confidence and as the top similarity. 2048 is the length
  // of the blob in bytes, 512 floats of 4 bytes.
  EXPECT_EQ(*row, "7 1 0.6 auto_approved 12 adaface_direct 0.6 2048 0.9 0.1");
  // The detection id is compared inside the query, so a 1 in third place shows that the shadow row
  // points to the detection just stored.
  auto shadow = w->query_one(
      "SELECT job_id, photo_id, detection_id = (SELECT id FROM face_detections), old_subject_id, "
      "old_source, old_embedding_id, new_subject_id, new_source, agree FROM match_shadow_log",
      [](db::Statement& s) {
        return fmt::format("{} {} {} {} {} {} {} {} {}", s.int64(0), s.int64(1), s.int64(2),
                           s.int64(3), s.text(4), s.int64(5), s.int64(6), s.text(7), s.int64(8));
      });
  ASSERT_TRUE(shadow) << shadow.error().chain();
  EXPECT_EQ(*shadow, "1 7 1 1 auto_approved 10 1 auto_approved 1");

  // A failing insert is the caller's error (it rolls the photo back).
  auto missing_photo = match_and_store_face(*w, 99, face, 0.01, ctx);
  EXPECT_FALSE(missing_photo);
}

}  // namespace
}  // namespace quillmar::processing
