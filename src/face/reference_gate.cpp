#include "face/reference_gate.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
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

}  // namespace

Result<GateVerdict> check_reference_gate(db::Connection& conn, int64_t subject_id,
                                         std::span<const uint8_t> candidate_blob,
                                         const std::string& model_version) {
  // A count that cannot be read fails the gate: letting it pass could admit a fourth alternate.
  int64_t alternates = QTRY(conn.query_one(
      "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE "
      "'alternate:%'",
      [](db::Statement& st) { return st.int64(0); }, subject_id));
  if (alternates >= kReferenceCap)
    return refuse(
        fmt::format("Reference limit reached ({}) for this subject — remove one in the "
                    "References panel before adding another.",
                    kReferenceCap));

  // Each BLOB is decoded straight from the row, without an intermediate copy.
  std::vector<ReferenceRow> references;
  {
    auto st = QTRY(conn.cached(
        "SELECT id, embedding FROM face_embeddings WHERE subject_id = ?1 AND model_version = ?2"));
    st->bind_all(subject_id, model_version);
    while (QTRY(st->step())) {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st->raw(), 1));
      const int size = sqlite3_column_bytes(st->raw(), 1);
      auto vector = decode_embedding_blob(std::span<const uint8_t>(bytes, bytes ? size : 0));
      if (vector) references.push_back({st->int64(0), subject_id, std::move(*vector)});
      // rows that do not decode are left out of both tests
    }
  }
  // A subject's first reference of a model version is always let in.
  if (references.empty()) return GateVerdict{};

  auto candidate = QTRY(decode_embedding_blob(candidate_blob));
  float best = -std::numeric_limits<float>::infinity();
  for (const auto& ref : references)
    best = std::max(best, cosine_similarity(candidate, ref.embedding));
  if (best >= kNearDuplicateSimilarity)
    return refuse(
        fmt::format("Nearly identical to an existing reference (similarity {:.2f}) — "
                    "adding it wouldn't teach the matcher anything new.",
                    static_cast<double>(best)));

  auto prototypes = build_subject_prototypes(references);
  if (prototypes.empty()) return GateVerdict{};
  float score = cosine_similarity(candidate, prototypes.front().prototype);
  if (score < kMinPrototypeSimilarity)
    return refuse(
        fmt::format("This face scores {:.2f} against the subject's existing references "
                    "(minimum {}). It may be the wrong person — verify the match before "
                    "adding it as a reference.",
                    static_cast<double>(score), kMinPrototypeSimilarity));
  return GateVerdict{};
}

}  // namespace quillmar::face
