#include "face/reference_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "face/cosine.h"

namespace quillmar::face {

std::string alternate_reference_path(int64_t detection_id) {
  return "alternate:detection_id=" + std::to_string(detection_id);
}

namespace {

GateVerdict refuse(std::string message) {
  return GateVerdict{false, std::move(message)};
}

// The sums below run in 2 x 8 interleaved lanes: independent chains the processor runs side by
// side, where a single running sum waits on every addition. Each function is also built for
// AVX2 and picked at load time; both builds add in the same order, so they answer alike.
using Lanes = float __attribute__((vector_size(32)));
constexpr size_t kLaneWidth = 8;
static_assert(kEmbeddingDims % (2 * kLaneWidth) == 0);
constexpr float kNormFloor = 1e-12f;

// An AVX2 body beside the plain one, chosen at load. Not under ThreadSanitizer: the loader runs
// the chooser before the sanitizer's runtime is up, and the program then dies at start.
#if defined(__SANITIZE_THREAD__)
#define QUILLMAR_AVX2_CLONES
#else
#define QUILLMAR_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

struct DotAndSquares {
  float dot = 0;
  float squares = 0;  // of `b`
};

QUILLMAR_AVX2_CLONES DotAndSquares dot_and_squares(const float* a, const float* b) {
  Lanes dot0{}, dot1{}, sq0{}, sq1{};
  for (size_t i = 0; i < kEmbeddingDims; i += 2 * kLaneWidth) {
    Lanes a0, a1, b0, b1;
    std::memcpy(&a0, a + i, sizeof a0);
    std::memcpy(&a1, a + i + kLaneWidth, sizeof a1);
    std::memcpy(&b0, b + i, sizeof b0);
    std::memcpy(&b1, b + i + kLaneWidth, sizeof b1);
    dot0 += a0 * b0;
    dot1 += a1 * b1;
    sq0 += b0 * b0;
    sq1 += b1 * b1;
  }
  const Lanes dot = dot0 + dot1, squares = sq0 + sq1;
  DotAndSquares out;
  for (size_t j = 0; j < kLaneWidth; ++j) {
    out.dot += dot[j];
    out.squares += squares[j];
  }
  return out;
}

// `sum += v / norm`, element by element (as a product with the reciprocal).
QUILLMAR_AVX2_CLONES void add_scaled(float* sum, const float* v, float norm) {
  const float scale = 1.0f / norm;
  for (size_t i = 0; i < kEmbeddingDims; i += kLaneWidth) {
    Lanes s, x;
    std::memcpy(&s, sum + i, sizeof s);
    std::memcpy(&x, v + i, sizeof x);
    s += x * scale;
    std::memcpy(sum + i, &s, sizeof s);
  }
}

// What `source_image_path LIKE 'alternate:%'` answers (ASCII case folded, NULL never), without
// a function call per row.
bool is_alternate_path(std::string_view text) {
  constexpr std::string_view kPrefix = "alternate:";
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    unsigned char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(kPrefix[i])) return false;
  }
  return true;
}

// Cosine from the parts, the norm product floored at 1e-12 as everywhere else.
float cosine_of(float dot, float squares_a, float squares_b) {
  return dot / std::max(std::sqrt(squares_a) * std::sqrt(squares_b), kNormFloor);
}

}  // namespace

Result<GateVerdict> check_reference_gate(db::Connection& conn, int64_t subject_id,
                                         std::span<const uint8_t> candidate_blob,
                                         const std::string& model_version) {
  // One pass over the subject's rows answers both the alternate count (over every model
  // version) and, for the rows of this version, the best similarity to the candidate and the sum
  // of their unit vectors (the subject's prototype direction). Each row is decoded into the
  // same buffer. A read error fails the gate: a count left unread could let a fourth alternate in.
  int64_t alternates = 0;
  std::vector<float> candidate;
  float candidate_squares = 0;
  std::optional<Error> candidate_error;
  std::vector<float> row(kEmbeddingDims), direction_sum(kEmbeddingDims, 0.0f);
  float best = -std::numeric_limits<float>::infinity();
  {
    auto st =
        QTRY(conn.cached("SELECT embedding, model_version = ?2, source_image_path "
                         "FROM face_embeddings WHERE subject_id = ?1"));
    st->bind_all(subject_id, model_version);
    while (QTRY(st->step())) {
      if (is_alternate_path(st->text_view(2))) ++alternates;
      if (st->int64(1) == 0 || candidate_error) continue;
      const std::span<const uint8_t> blob = st->blob_view(0);
      const uint8_t* bytes = blob.data();
      // rows that do not decode are left out of both tests
      if (blob.size() != kEmbeddingBlobBytes) continue;
      // The candidate is decoded at the first usable reference: a subject's first reference of
      // a model version is let in without looking at it.
      if (candidate.empty()) {
        auto decoded = decode_embedding_blob(candidate_blob);
        if (!decoded) {
          candidate_error = std::move(decoded.error());
          continue;
        }
        candidate = std::move(*decoded);
        candidate_squares = dot_and_squares(candidate.data(), candidate.data()).squares;
      }
      decode_embedding_bytes(bytes, row.data());
      const auto [dot, squares] = dot_and_squares(candidate.data(), row.data());
      best = std::max(best, cosine_of(dot, candidate_squares, squares));
      add_scaled(direction_sum.data(), row.data(), std::max(std::sqrt(squares), kNormFloor));
    }
  }
  if (alternates >= kReferenceCap)
    return refuse(
        fmt::format("Reference limit reached ({}) for this subject — remove one in the "
                    "References panel before adding another.",
                    kReferenceCap));
  if (candidate_error) return fail(std::move(*candidate_error));
  if (candidate.empty()) return GateVerdict{};

  if (best >= kNearDuplicateSimilarity)
    return refuse(
        fmt::format("Nearly identical to an existing reference (similarity {:.2f}) — "
                    "adding it wouldn't teach the matcher anything new.",
                    static_cast<double>(best)));

  const float sum_squares = dot_and_squares(direction_sum.data(), direction_sum.data()).squares;
  const float sum_norm = std::max(std::sqrt(sum_squares), kNormFloor);
  for (float& x : direction_sum) x /= sum_norm;
  const auto [dot, prototype_squares] = dot_and_squares(candidate.data(), direction_sum.data());
  const float score = cosine_of(dot, candidate_squares, prototype_squares);
  if (score < kMinPrototypeSimilarity)
    return refuse(
        fmt::format("This face scores {:.2f} against the subject's existing references "
                    "(minimum {}). It may be the wrong person — verify the match before "
                    "adding it as a reference.",
                    static_cast<double>(score), kMinPrototypeSimilarity));
  return GateVerdict{};
}

}  // namespace quillmar::face
