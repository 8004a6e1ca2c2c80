#pragma once
// Face embeddings: the stored BLOB form, cosine similarity and per-subject prototypes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace quillmar::face {

inline constexpr size_t kEmbeddingDims = 512;
inline constexpr size_t kEmbeddingBlobBytes = kEmbeddingDims * 4;

// 512 floats as 2048 little-endian bytes; any other length is refused.
Result<std::string> encode_embedding_blob(std::span<const float> embedding);
// The reverse; every bit pattern (NaN, infinities) is kept.
Result<std::vector<float>> decode_embedding_blob(std::span<const uint8_t> blob);
Result<std::vector<float>> decode_embedding_blob(std::string_view blob);
// The same into `out`, for callers that decode many rows into one buffer: `bytes` holds exactly
// kEmbeddingBlobBytes and `out` room for kEmbeddingDims floats.
void decode_embedding_bytes(const uint8_t* bytes, float* out);
// "embedding {id} for subject {subject} is corrupt: {decode error}".
Error corrupt_embedding_error(int64_t reference_id, int64_t subject_id, const Error& decode_error);

// 0 for lists of different lengths or empty ones; the norm product is at least 1e-12.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

struct ReferenceRow {
  int64_t reference_id = 0;
  int64_t subject_id = 0;
  std::vector<float> embedding;
};

struct SubjectPrototype {
  int64_t anchor_reference_id = 0;  // 0 when no reference scored (all NaN)
  int64_t subject_id = 0;
  std::vector<float> prototype;  // unit-length mean direction of the subject's references
};

// One prototype per subject with a row of the first row's dimension; order unspecified.
std::vector<SubjectPrototype> build_subject_prototypes(const std::vector<ReferenceRow>& rows);

}  // namespace quillmar::face
