/*
 * Converts embeddings to and from their stored bytes, compares them by angle and condenses a
 * subject's references into one direction. Prototypes are built in two passes: the first sums unit
 * vectors per subject, the second normalises each sum and finds the reference closest to it. A
 * floor on the norms keeps a zero vector from dividing by zero.
 */
#include "face/cosine.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace quillmar::face {

namespace {
constexpr float kNormFloor = 1e-12f;

float norm_of(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  // With the floor, an all-zero vector divides to zeros instead of NaN. A NaN sum is not replaced
  // and carries on into the result.
  return std::max(std::sqrt(sum), kNormFloor);
}
}  // namespace

Result<std::string> encode_embedding_blob(std::span<const float> embedding) {
  if (embedding.size() != kEmbeddingDims)
    return fail(
        fmt::format("embedding has {} dims, expected {}", embedding.size(), kEmbeddingDims));
  std::string blob(kEmbeddingBlobBytes, '\0');
  for (size_t i = 0; i < kEmbeddingDims; ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(embedding[i]);
    // Shifting writes the low byte first whatever the host's byte order: 1.0f is 0x3f800000 and is
    // stored as 00 00 80 3f.
    for (int b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return blob;
}

Result<std::vector<float>> decode_embedding_blob(std::span<const uint8_t> blob) {
  if (blob.size() != kEmbeddingBlobBytes)
    return fail(
        fmt::format("embedding BLOB is {} bytes, expected {}", blob.size(), kEmbeddingBlobBytes));
  std::vector<float> out(kEmbeddingDims);
  decode_embedding_bytes(blob.data(), out.data());
  return out;
}

void decode_embedding_bytes(const uint8_t* bytes, float* out) {
  // A little-endian host already has the stored layout in memory, so a plain copy is enough; other
  // hosts assemble each value from its bytes.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, kEmbeddingBlobBytes);
  } else {
    for (size_t i = 0; i < kEmbeddingDims; ++i) {
      uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) bits |= uint32_t(bytes[4 * i + b]) << (8 * b);
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

Result<std::vector<float>> decode_embedding_blob(std::string_view blob) {
  return decode_embedding_blob(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
}

Error corrupt_embedding_error(int64_t reference_id, int64_t subject_id, const Error& decode_error) {
  return Error(fmt::format("embedding {} for subject {} is corrupt: {}", reference_id, subject_id,
                           decode_error.outermost()));
}

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  // Two zero vectors give 0 / 1e-12 = 0.
  return dot / std::max(std::sqrt(aa) * std::sqrt(bb), kNormFloor);
}

std::vector<SubjectPrototype> build_subject_prototypes(const std::vector<ReferenceRow>& rows) {
  std::vector<SubjectPrototype> out;
  if (rows.empty()) return out;
  const size_t dims = rows.front().embedding.size();

  // Each reference adds its unit vector to its subject's sum; subjects keep first-seen order.
  std::unordered_map<int64_t, size_t> slot;
  for (const auto& row : rows) {
    if (row.embedding.size() != dims) continue;
    // `slot` maps a subject to its index in `out`; `out.size()` is the index a new entry is about
    // to get.
    auto [it, added] = slot.try_emplace(row.subject_id, out.size());
    if (added) out.push_back(SubjectPrototype{0, row.subject_id, std::vector<float>(dims, 0.0f)});
    // Dividing by the length gives each reference equal weight: (3, 4) has norm 5 and adds (0.6,
    // 0.8). A NaN in one reference spreads to its subject's whole prototype.
    float n = norm_of(row.embedding);
    auto& acc = out[it->second].prototype;
    for (size_t i = 0; i < dims; ++i) acc[i] += row.embedding[i] / n;
  }
  for (auto& p : out) {
    float n = norm_of(p.prototype);
    for (float& x : p.prototype) x /= n;
    // Starting at minus infinity lets a negative score still win. The strict comparison keeps the
    // earliest row on a tie, and NaN never passes it, which leaves the anchor at 0.
    float best = -std::numeric_limits<float>::infinity();
    for (const auto& row : rows) {
      if (row.subject_id != p.subject_id) continue;
      float score = cosine_similarity(p.prototype, row.embedding);
      if (score > best) {
        best = score;
        p.anchor_reference_id = row.reference_id;
      }
    }
  }
  return out;
}

}  // namespace quillmar::face
