/*
 * Turns the photos under a folder into stored face references of one subject. The photo list is
 * built in full first; then enroll_one takes them one by one through analysis, gate, insert and
 * thumbnail, and its status picks the counter and goes out in a progress event. A problem with one
 * photo becomes a status and the loop goes on, while an error returned by enroll_one ends the run
 * and leaves earlier inserts in place.
 */
#include "commands/review/enroll_folder.h"

#include <fmt/format.h>

#include <span>
#include <system_error>

#include "core/photo_kind.h"
#include "core/text.h"
#include "face/cosine.h"
#include "face/local/pipeline.h"
#include "face/reference_gate.h"
#include "processing/index_headshots.h"
#include "processing/thumbnails.h"

namespace quillmar::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineUnavailable =
    "Local engine unavailable — detection requires the on-device models";

bool is_photo_name(const fs::path& path) {
  return classify_photo_extension(utf8_lossy(path.string())) != PhotoFileKind::Other;
}

// Appends to out as it goes, so a subfolder's photos appear where the listing meets that
// subfolder. A folder that cannot be opened adds nothing, and a listing that breaks off midway
// keeps what was found.
void walk(const fs::path& dir, bool recursive, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status reports a link as a link, so it matches neither branch below; this also keeps
    // a link to a parent folder from causing endless recursion.
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(st)) {
      if (recursive) walk(it->path(), recursive, out);
    } else if (fs::is_regular_file(st) && is_photo_name(it->path())) {
      out.push_back(it->path());
    }
  }
}

// status is "ok", "gated", "no_face" or "error"; the caller picks its counter by these exact
// texts, and an unknown one would count as errored.
struct FileOutcome {
  std::string status;
  std::optional<std::string> message;
};

// One photo: analyse, gate, store, thumbnail. A failure of the run as a whole is an error.
Result<FileOutcome> enroll_one(const AppHandle& app, db::DbPool& pool,
                               const std::shared_ptr<face::LocalEngine>& engine,
                               const std::string& model_version, int64_t subject_id,
                               const fs::path& photo, const std::string& path_text) {
  // Tested per photo, not once up front, so without an engine a folder of five photos still gives
  // five events and an errored count of 5.
  if (!engine) return FileOutcome{"error", std::string(kEngineUnavailable)};
  auto analysis = face::analyze_photo_file(*engine, photo, false);
  if (!analysis) return FileOutcome{"error", analysis.error().outermost()};
  const face::AnalyzedFace* face = processing::best_face(analysis->faces);
  if (!face) return FileOutcome{"no_face", std::nullopt};
  const std::string blob = QTRY(face::encode_embedding_blob(face->embedding));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());

  // The gate runs before the insert, so the new embedding is not yet among the subject's rows when
  // it is judged. The writer is released at the end of this statement and taken again below.
  const face::GateVerdict verdict =
      QTRY(face::check_reference_gate(*pool.writer(), subject_id, bytes, model_version));
  if (!verdict.admitted) return FileOutcome{"gated", verdict.refusal};

  {
    auto conn = pool.writer();
    if (blob.size() != face::kEmbeddingBlobBytes)
      return fail(fmt::format("embedding has {} bytes, expected {}", blob.size(),
                              face::kEmbeddingBlobBytes));
    QTRY(conn->exec_params(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, "
        "model_version) VALUES (?1, ?2, ?3, ?4, ?5)",
        subject_id, bytes, path_text, face->score, model_version));
    // Reads the new row back on the same connection, since last_insert_rowid belongs to the
    // connection that did the insert.
    QTRY(conn->query_one(
        "SELECT id, subject_id, source_image_path, quality_score, created_at FROM face_embeddings "
        "WHERE id = ?1",
        [](db::Statement& s) { return s.int64(0); }, conn->last_insert_rowid()));
  }

  auto thumbnail = pool.writer()->query_one(
      "SELECT thumbnail_path FROM subjects WHERE id = ?1",
      [](db::Statement& s) { return s.opt_text(0); }, subject_id);
  // A failed look-up, a null and a path made up of blanks each count as no thumbnail.
  const bool has_thumbnail = thumbnail && *thumbnail &&
                             (*thumbnail)->find_first_not_of(" \t\r\n\v\f") != std::string::npos;
  // The result is ignored, so a failed thumbnail still leaves the photo "ok": its reference is
  // already stored.
  if (!has_thumbnail) (void)processing::make_subject_thumbnail(app, pool, subject_id, photo);
  return FileOutcome{"ok", std::nullopt};
}

}  // namespace

std::vector<fs::path> list_enrolment_photos(const fs::path& folder, bool recursive) {
  std::vector<fs::path> out;
  std::error_code ec;
  // status follows a link, so a folder or photo named through one is accepted here, although walk
  // skips links inside it.
  const fs::file_status st = fs::status(folder, ec);
  if (ec) return out;
  if (fs::is_regular_file(st)) {
    if (is_photo_name(folder)) out.push_back(folder);
  } else if (fs::is_directory(st)) {
    walk(folder, recursive, out);
  }
  return out;
}

Json EnrollFolderResult::to_json() const {
  Json j = Json::object();
  j["subject_id"] = subject_id;
  j["files_scanned"] = files_scanned;
  j["embeddings_added"] = embeddings_added;
  j["no_face"] = no_face;
  j["errored"] = errored;
  j["gated"] = gated;
  return j;
}

Result<EnrollFolderResult> enroll_subject_from_folder(const AppHandle& app, db::DbPool& pool,
                                                      int64_t subject_id, const fs::path& folder,
                                                      bool recursive) {
  const auto engine = app.state<face::LocalEngine>();
  const std::string model_version = face::model_version_or_fallback(engine.get());
  const std::vector<fs::path> photos = list_enrolment_photos(folder, recursive);
  EnrollFolderResult result;
  result.subject_id = subject_id;
  for (size_t i = 0; i < photos.size(); ++i) {
    ++result.files_scanned;
    const std::string path_text = utf8_lossy(photos[i].string());
    const FileOutcome outcome =
        QTRY(enroll_one(app, pool, engine, model_version, subject_id, photos[i], path_text));
    if (outcome.status == "ok")
      ++result.embeddings_added;
    else if (outcome.status == "gated")
      ++result.gated;
    else if (outcome.status == "no_face")
      ++result.no_face;
    else
      ++result.errored;

    Json progress = Json::object();
    progress["subject_id"] = subject_id;
    progress["total"] = photos.size();
    // The photo is already handled at this point, hence i + 1: the first of four reports 1 of 4,
    // the last 4 of 4. An empty list sends no event.
    progress["completed"] = i + 1;
    progress["current_path"] = path_text;
    progress["current_status"] = outcome.status;
    progress["error_message"] = outcome.message ? Json(*outcome.message) : Json(nullptr);
    app.emit("enroll-progress", progress);
  }
  return result;
}

Result<Json> cmd_processing_enroll_subject_from_folder(CommandContext& ctx) {
  const auto subject_id = QTRY(ctx.arg<int64_t>("subjectId"));
  const auto folder = QTRY(ctx.arg<PagePath>("folder")).str();
  const auto recursive = QTRY(ctx.arg<bool>("recursive"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto result = enroll_subject_from_folder(ctx.app(), *pool, subject_id, folder, recursive);
  if (!result) return fail(result.error().outermost());
  return result->to_json();
}

}  // namespace quillmar::commands
