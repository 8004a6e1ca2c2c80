// labs_reference_eligibility: for each detection, whether the promotion would take it now,
// and why not. Every problem with one detection becomes its reason; nothing is written.

#include "commands/review/labs/labs.h"
#include "db/pool.h"
#include "face/local/loader.h"
#include "face/reference_gate.h"

namespace quillmar::commands {

namespace {

// The verdict is carried by the reason alone: an empty optional gives eligible true with a null
// reason, and any text gives eligible false.
Json answer(int64_t id, std::optional<std::string> reason) {
  Json out = Json::object();
  out["detection_id"] = id;
  out["eligible"] = !reason;
  out["reason"] = reason ? Json(*reason) : Json(nullptr);
  return out;
}

// The checks run from cheap to costly and the first that fails supplies the reason, so a face with
// two problems reports just the earlier one. An empty result means the gate admitted it.
std::optional<std::string> why_not(db::Connection& conn, int64_t id,
                                   const std::string& model_version) {
  auto found = conn.query_optional(
      "SELECT matched_subject_id, embedding FROM face_detections WHERE id = ?1",
      [](db::Statement& st) { return std::make_pair(st.opt_int64(0), st.blob(1)); }, id);
  // Three cases share this answer: the query failed, no detection has this id, or its row has no
  // matched subject. The dereferences below rely on all three being ruled out here.
  if (!found || !*found || !(*found)->first) return "No matched subject";
  const int64_t subject = *(*found)->first;
  auto existing = conn.query_optional(
      "SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path = ?2",
      [](db::Statement& st) { return st.int64(0); }, subject, face::alternate_reference_path(id));
  if (existing && *existing) return "Already a reference";
  auto verdict = face::check_reference_gate(conn, subject, (*found)->second, model_version);
  // A gate that could not run is reported as this detection's reason, so the remaining ids still
  // get their answers.
  if (!verdict) return verdict.error().outermost();
  if (!verdict->admitted) return verdict->refusal;
  return std::nullopt;
}

}  // namespace

Result<Json> cmd_labs_reference_eligibility(CommandContext& ctx) {
  auto ids = QTRY(ctx.arg<std::vector<int64_t>>("detectionIds"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  const std::string model_version =
      face::model_version_or_fallback(ctx.app().state<face::LocalEngine>().get());
  Json out = Json::array();
  // One hold of the writer covers the whole list, and answers come back in request order, with a
  // repeated id answered again.
  auto conn = pool->writer();
  for (int64_t id : ids) out.push_back(answer(id, why_not(*conn, id, model_version)));
  return out;
}

}  // namespace quillmar::commands
