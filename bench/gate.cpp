// Reference admission gate: a subject with 200 references; 10,000 gate calls (SQLite read,
// decode and the similarity tests, as the promotion runs them) against a bare loop of the same
// 512-term dot products and norms over the vectors already decoded. Also one eligibility call
// of 1,000 detections (target under 1 s).
//
//   bench_gate [calls=10000] [references=200]

#include <cmath>
#include <cstdlib>

#include "bench_util.h"
#include "commands/review/labs/labs.h"
#include "face/cosine.h"
#include "face/reference_gate.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

namespace {

std::vector<float> random_unit(uint32_t& seed) {
  std::vector<float> v(face::kEmbeddingDims);
  double norm = 0;
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = float(int32_t(seed >> 8) % 2001 - 1000) / 1000.0f;
    norm += double(x) * x;
  }
  for (auto& x : v) x = float(x / std::sqrt(norm));
  return v;
}

db::Blob as_blob(const std::vector<float>& v) {
  auto text = *face::encode_embedding_blob(v);
  return db::Blob(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int refs = argc > 2 ? std::atoi(argv[2]) : 200;
  ScratchDir dir;
  BenchApp app(dir.path());
  const std::string version = "adaface_ir101_ft_v2";
  uint32_t seed = 7;
  // A tight cluster around one direction, so that the candidate reaches the prototype test.
  std::vector<float> centre = random_unit(seed);
  std::vector<std::vector<float>> stored;
  {
    auto conn = app.pool->writer();
    (void)conn->exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'O');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'S', "
        "'S', 1);"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'J', 1);"
        "INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/p.jpg');");
    (void)conn->exec("BEGIN");
    for (int i = 0; i < refs; ++i) {
      auto noise = random_unit(seed);
      std::vector<float> v(face::kEmbeddingDims);
      for (size_t k = 0; k < v.size(); ++k) v[k] = centre[k] + 0.6f * noise[k];
      stored.push_back(v);
      (void)conn->exec_params(
          "INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES (1, ?1, ?2)",
          as_blob(v), version);
    }
    for (int i = 1; i <= 1000; ++i)
      (void)conn->exec_params(
          "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
          "matched_subject_id) VALUES (?1, 1, 0, 0, 1, 1, ?2, 1)",
          i, as_blob(random_unit(seed)));
    (void)conn->exec("COMMIT");
  }
  auto noise = random_unit(seed);
  std::vector<float> candidate(face::kEmbeddingDims);
  for (size_t k = 0; k < candidate.size(); ++k) candidate[k] = centre[k] + 0.7f * noise[k];
  const db::Blob candidate_blob = as_blob(candidate);

  // The three loops run in interleaved rounds, so that a change in the machine's load falls on
  // all of them alike.
  constexpr int kRounds = 10;
  std::string verdict;
  double gate_ms = 0, read_ms = 0, bare_ms = 0;
  size_t decoded = 0;
  volatile float sink = 0;
  std::vector<float> row(face::kEmbeddingDims);
  for (int round = 0; round < kRounds; ++round) {
    const int n = calls / kRounds + (round < calls % kRounds ? 1 : 0);
    auto conn = app.pool->writer();

    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto v = face::check_reference_gate(*conn, 1, candidate_blob, version);
      if (!v) {
        std::fprintf(stderr, "gate: %s\n", v.error().chain().c_str());
        return 1;
      }
      if (verdict.empty()) verdict = v->admitted ? "admitted" : v->refusal;
    }
    gate_ms += millis(Clock::now() - t0);

    // The gate's read alone (every row of the subject, each BLOB decoded into one buffer), to
    // show where its time goes.
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      auto st = conn->cached(
          "SELECT embedding, model_version = ?2, source_image_path "
          "FROM face_embeddings WHERE subject_id = ?1");
      (*st)->bind_all(int64_t(1), version);
      while (*(*st)->step()) {
        if ((*st)->int64(1) == 0) continue;
        face::decode_embedding_bytes((*st)->blob_view(0).data(), row.data());
        decoded += row.size();
      }
    }
    read_ms += millis(Clock::now() - t0);

    // The bare loop: per stored vector the dot product with the candidate and both norms.
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      float best = -INFINITY;
      for (const auto& s : stored) {
        float dot = 0, aa = 0, bb = 0;
        for (size_t k = 0; k < s.size(); ++k) {
          dot += candidate[k] * s[k];
          aa += candidate[k] * candidate[k];
          bb += s[k] * s[k];
        }
        best = std::max(best, dot / std::max(std::sqrt(aa) * std::sqrt(bb), 1e-12f));
      }
      sink = sink + best;
    }
    bare_ms += millis(Clock::now() - t0);
  }

  Json ids = Json::array();
  for (int i = 1; i <= 1000; ++i) ids.push_back(i);
  auto t0 = Clock::now();
  app.call(commands::cmd_labs_reference_eligibility, "labs_reference_eligibility",
           Json{{"detectionIds", ids}});
  double eligibility_ms = millis(Clock::now() - t0);

  std::printf("references=%d calls=%d verdict: %s (decoded %zu floats)\n", refs, calls,
              verdict.c_str(), decoded);
  print_ratio("gate vs bare similarity loop", gate_ms, bare_ms, "bare", 1.3);
  std::printf(
      "  of which the reads and decoding alone: %.2f ms; the similarity part about %.2f ms\n",
      read_ms, gate_ms - read_ms);
  std::printf("%-36s ours=%8.2f ms  (target < 1000 ms) %s\n", "eligibility of 1,000 ids",
              eligibility_ms, eligibility_ms < 1000 ? "ok" : "MISSED");
  return 0;
}
