#include "face/cosine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace quillmar::face {
namespace {

TEST(EmbeddingBlob, RoundTripKeepsEveryBitPattern) {
  std::vector<float> v(512);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::bit_cast<float>(0x7fa00001u),  // NaN with a payload
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::infinity(),
                            1.5f};
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = i < std::size(specials) ? specials[i] : std::bit_cast<float>(uint32_t(i * 2654435761u));
  auto blob = encode_embedding_blob(v);
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->size(), 2048u);
  EXPECT_EQ(uint8_t((*blob)[20]), 0x00);  // 1.5f = 0x3fc00000, little-endian at bytes 20..23
  EXPECT_EQ(uint8_t((*blob)[23]), 0x3f);
  auto back = decode_embedding_blob(*blob);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint32_t>((*back)[i]), std::bit_cast<uint32_t>(v[i])) << i;

  auto zeros = decode_embedding_blob(std::string(2048, '\0'));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(*zeros, std::vector<float>(512, 0.0f));
}

TEST(EmbeddingBlob, SizeErrors) {
  for (size_t n : {0u, 2047u, 2049u}) {
    auto r = decode_embedding_blob(std::string(n, '\0'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), fmt::format("embedding BLOB is {} bytes, expected 2048", n));
  }
  auto e = encode_embedding_blob(std::vector<float>(511));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().outermost(), "embedding has 511 dims, expected 512");
  auto decode = decode_embedding_blob(std::string(3, 'x'));
  EXPECT_EQ(corrupt_embedding_error(7, 42, decode.error()).outermost(),
            "embedding 7 for subject 42 is corrupt: embedding BLOB is 3 bytes, expected 2048");
}

TEST(Cosine, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> a{1, 2, 3}, neg{-1, -2, -3}, zero{0, 0, 0};
  EXPECT_NEAR(cosine_similarity(a, a), 1.0f, 1e-6);
  EXPECT_NEAR(cosine_similarity(a, neg), -1.0f, 1e-6);
  EXPECT_EQ(cosine_similarity(a, zero), 0.0f);
  EXPECT_EQ(cosine_similarity(zero, zero), 0.0f);
  EXPECT_EQ(cosine_similarity(a, std::vector<float>{1, 2}), 0.0f);
  EXPECT_EQ(cosine_similarity(std::vector<float>{}, std::vector<float>{}), 0.0f);
  EXPECT_TRUE(std::isnan(cosine_similarity(a, std::vector<float>{nan, 1, 1})));
  // A pair below the floor is divided by the floor, not by its own tiny norm.
  std::vector<float> tiny{1e-20f, 0, 0};
  EXPECT_LT(cosine_similarity(tiny, tiny), 1e-20f);
}

const SubjectPrototype* find(const std::vector<SubjectPrototype>& ps, int64_t subject) {
  for (auto& p : ps)
    if (p.subject_id == subject) return &p;
  return nullptr;
}

TEST(Prototypes, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(build_subject_prototypes({}).empty());

  // One reference: its unit vector, itself the anchor.
  auto one = build_subject_prototypes({{11, 1, {3, 4}}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].anchor_reference_id, 11);
  EXPECT_NEAR(one[0].prototype[0], 0.6f, 1e-6);
  EXPECT_NEAR(one[0].prototype[1], 0.8f, 1e-6);

  // Each reference counts once whatever its length; each subject from its own rows only.
  auto two = build_subject_prototypes(
      {{1, 1, {100, 0}}, {2, 2, {0, 5}}, {3, 1, {0, 1}}, {4, 1, {1, 1}}, {5, 3, {1, 2, 3}}});
  ASSERT_EQ(two.size(), 2u);  // subject 3's row has another length: no prototype
  const auto* s1 = find(two, 1);
  ASSERT_TRUE(s1);
  EXPECT_NEAR(s1->prototype[0], s1->prototype[1], 1e-6);
  EXPECT_EQ(s1->anchor_reference_id, 4);  // (1,1) lies on the mean direction
  const auto* s2 = find(two, 2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->anchor_reference_id, 2);
  EXPECT_FALSE(find(two, 3));

  // Opposite references cancel: a zero prototype, every score 0, the first row anchors.
  auto opposite = build_subject_prototypes({{8, 5, {1, 0}}, {9, 5, {-1, 0}}});
  ASSERT_EQ(opposite.size(), 1u);
  EXPECT_EQ(opposite[0].prototype, (std::vector<float>{0, 0}));
  EXPECT_EQ(opposite[0].anchor_reference_id, 8);

  // Only NaN scores: no anchor.
  auto all_nan = build_subject_prototypes({{6, 7, {nan, 1}}});
  ASSERT_EQ(all_nan.size(), 1u);
  EXPECT_EQ(all_nan[0].anchor_reference_id, 0);

  // A row of another length competes for the anchor with score 0 but adds nothing.
  auto mixed = build_subject_prototypes({{1, 9, {1, 0}}, {2, 9, {1, 0, 0}}});
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].anchor_reference_id, 1);
}

}  // namespace
}  // namespace quillmar::face
