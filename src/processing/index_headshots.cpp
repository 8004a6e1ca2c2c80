/*
 * Turns headshot images into face references. One entry point creates subjects from a batch of
 * files, the other adds a reference to stored subjects that have a thumbnail but none for the
 * current model version. Both work item by item through encode_best_face, which picks one face and
 * encodes its embedding, and both add each outcome to the result before sending it as progress. A
 * failing item becomes an outcome with a message and the loop goes on, so one bad image does not
 * stop the rest.
 */
#include "processing/index_headshots.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <system_error>

#include "core/log.h"
#include "core/page_path.h"
#include "face/cosine.h"
#include "face/ocr.h"
#include "image/image.h"
#include "processing/thumbnails.h"

namespace quillmar::processing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::index_headshots";
constexpr const char* kInsertReference =
    "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, "
    "model_version) VALUES (?1, ?2, ?3, ?4, ?5)";

// A view, not a copy: the string must stay alive and unchanged while the span is in use.
std::span<const uint8_t> blob_bytes(const std::string& blob) {
  return {reinterpret_cast<const uint8_t*>(blob.data()), blob.size()};
}

// An empty optional becomes null, so its key is still present in the JSON.
Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The libvips loader named by the file's extension; the jersey read decodes by name only.
std::optional<std::string_view> loader_for_extension(const fs::path& path) {
  // Lower-cased first, so "A.JPG" is matched like "a.jpg". The characters pass through unsigned
  // char because tolower is undefined for negative values.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return "jpeg";
  if (ext == ".png") return "png";
  if (ext == ".webp") return "webp";
  if (ext == ".tif" || ext == ".tiff") return "tiff";
  return std::nullopt;
}

// An extension outside the list above fails here before the file is opened. The pixel limit passed
// to the decoder is the face code's own.
Result<image::RgbPixels> decode_by_extension(const fs::path& path) {
  auto format = loader_for_extension(path);
  if (!format) return fail("the file extension names no supported image format");
  auto decoded = QTRY(image::decode_image_file_as(path, *format, face::kMaxAnalysedPixels));
  return image::to_rgb8_as_stored(decoded);
}

// Reads the jersey number printed on a created subject's headshot into its row.
void read_headshot_jersey_number(const AppHandle& app, db::DbPool& pool, int64_t subject_id,
                                 const std::string& path) {
  // Each return before the UPDATE leaves jersey_number as the insert left it, and the subject
  // stays created; the caller gets no sign of it beyond the log.
  auto rgb = decode_by_extension(path);
  if (!rgb) {
    LOG_WARN(kTarget, "ocr: headshot {} → could not open as image (HEIC? unsupported?): {}", path,
             rgb.error().outermost());
    return;
  }
  auto number = face::ocr_headshot_jersey_number(app, *rgb);
  if (!number) {
    LOG_WARN(kTarget, "ocr: headshot {} → OCR error: {}", path, number.error().outermost());
    return;
  }
  // The outer layer was the OCR's failure; an empty inner value means it ran and found no number,
  // hence information rather than a warning.
  if (!*number) {
    LOG_INFO(kTarget,
             "ocr: headshot {} → no jersey number found → subject {} jersey_number stays NULL",
             path, subject_id);
    return;
  }
  LOG_INFO(kTarget, "ocr: headshot {} → jersey #{} → subject {}", path, **number, subject_id);
  (void)pool.writer()->exec_params("UPDATE subjects SET jersey_number = ?1 WHERE id = ?2", **number,
                                   subject_id);
}

// The subject and its first reference in one transaction. The Person ID is checked again
// inside it, under the same writer hold, so a racing batch cannot slip the same ID in under
// another category. Answers the new id, none for a duplicate, or the failure.
Result<std::optional<int64_t>> store_subject(db::DbPool& pool, const HeadshotBatch& batch,
                                             const IndexHeadshotInput& item,
                                             const std::string& blob, double score,
                                             const std::string& model_version) {
  // One connection is held from BEGIN to the commit or rollback, so no other user of the writer
  // can run statements inside this transaction.
  auto conn = pool.writer();
  QTRY_VOID(conn->exec("BEGIN DEFERRED"));
  // The lambda catches the early returns of the QTRY macros: a failed statement leaves the lambda,
  // not the function, and so still reaches the rollback below.
  auto stored = [&]() -> Result<std::optional<int64_t>> {
    auto taken = QTRY(conn->query_one(
        "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND external_id = ?2",
        [](db::Statement& s) { return s.int64(0); }, batch.organization_id, item.external_id));
    // Leaves with the transaction still open; the rollback below closes it, and the empty value
    // tells the caller it was a duplicate.
    if (taken > 0) return std::optional<int64_t>{};
    QTRY(conn->exec_params(
        "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
        "subcategory_id) VALUES (?1, ?2, ?3, ?4, ?5)",
        item.external_id, item.display_name, batch.organization_id, batch.category_id,
        batch.subcategory_id));
    // Must be read before the next insert, which would replace it with the id of the
    // face_embeddings row.
    const int64_t subject_id = conn->last_insert_rowid();
    QTRY(conn->exec_params(kInsertReference, subject_id, blob_bytes(blob), item.file_path, score,
                           model_version));
    QTRY_VOID(conn->exec("COMMIT"));
    return std::optional<int64_t>(subject_id);
  }();
  // After a successful COMMIT the connection is back in autocommit and nothing happens here. In
  // every other case after BEGIN, a failed COMMIT included, an open transaction is undone so that
  // the writer is not handed back inside it.
  if (!conn->autocommit()) (void)conn->exec("ROLLBACK");
  return stored;
}

struct EncodedFace {
  std::string blob;
  double score = 0;
};

// Analyses the file and encodes its best face. When that fails, the outcome holds why (and
// the face's score once one was chosen) and nothing is answered.
std::optional<EncodedFace> encode_best_face(const face::LocalEngine* engine,
                                            const std::string& path, bool skip_jersey,
                                            IndexHeadshotOutcome& out) {
  // A missing engine is reported per item, so a batch still yields an outcome for each of its
  // files.
  if (!engine) {
    out.error_message = std::string(kHeadshotEngineUnavailable);
    return std::nullopt;
  }
  auto analysis = face::analyze_photo_file(*engine, path, skip_jersey);
  if (!analysis) {
    // Only the message is set; the status stays as it was, unlike the no-face case below, which
    // has a status of its own.
    out.error_message = analysis.error().outermost();
    return std::nullopt;
  }
  const face::AnalyzedFace* face = best_face(analysis->faces);
  if (!face) {
    out.status = "no_face";
    out.error_message = "No face detected in this image.";
    return std::nullopt;
  }
  out.face_confidence = face->score;
  auto blob = face::encode_embedding_blob(face->embedding);
  if (!blob) {
    out.error_message = "Embedding encode failed: " + blob.error().outermost();
    return std::nullopt;
  }
  return EncodedFace{std::move(*blob), face->score};
}

std::string duplicate_message(const std::string& external_id) {
  return fmt::format("A subject with Person ID '{}' already exists in this organization.",
                     external_id);
}

// Takes one headshot from file to subject: check the Person ID, encode the face, store both rows,
// then add the thumbnail and the jersey number. The writer is not held during the analysis, which
// is why store_subject has to check the ID again.
IndexHeadshotOutcome index_one(const AppHandle& app, db::DbPool& pool,
                               const std::shared_ptr<face::LocalEngine>& engine,
                               const std::string& model_version, const HeadshotBatch& batch,
                               const IndexHeadshotInput& item) {
  IndexHeadshotOutcome out;
  out.file_path = item.file_path;
  out.external_id = item.external_id;
  auto taken = pool.writer()->query_one(
      "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND external_id = ?2",
      [](db::Statement& s) { return s.int64(0); }, batch.organization_id, item.external_id);
  // Spares the analysis of a file whose ID is already taken. A failed query is passed over here,
  // since store_subject repeats the check and reports its own failure.
  if (taken && *taken > 0) {
    out.status = "duplicate_external_id";
    out.error_message = duplicate_message(item.external_id);
    return out;
  }
  // The flag leaves the jersey out of this analysis; read_headshot_jersey_number reads it once the
  // subject has a row to put it in.
  const auto face = encode_best_face(engine.get(), item.file_path, true, out);
  if (!face) return out;
  auto stored = store_subject(pool, batch, item, face->blob, face->score, model_version);
  if (!stored) {
    out.error_message = "DB insert failed: " + stored.error().outermost();
    return out;
  }
  // The ID was taken between the first check and the transaction, so the outcome is the same as
  // for an early duplicate, apart from the face's score, which is already filled in.
  if (!*stored) {
    out.status = "duplicate_external_id";
    out.error_message = duplicate_message(item.external_id);
    return out;
  }
  out.status = "created";
  // The subject is committed by now, so a failed thumbnail or jersey read leaves the outcome at
  // "created".
  out.subject_id = **stored;
  (void)make_subject_thumbnail(app, pool, **stored, item.file_path);
  read_headshot_jersey_number(app, pool, **stored, item.file_path);
  return out;
}

// Adds a reference to a subject that already exists, with its thumbnail as the source image. The
// subject's id is set at the start, so failed outcomes carry it too, whereas index_one has an id
// only after storing.
IndexHeadshotOutcome embed_one(db::DbPool& pool, const std::shared_ptr<face::LocalEngine>& engine,
                               const std::string& model_version, int64_t subject_id,
                               const std::string& external_id, const std::string& thumbnail) {
  IndexHeadshotOutcome out;
  out.file_path = thumbnail;
  out.external_id = external_id;
  out.subject_id = subject_id;
  std::error_code ec;
  (void)fs::status(thumbnail, ec);
  // The overloads taking an error code do not throw, so a path that cannot be examined ends in the
  // same message as a missing file, and the loop over the subjects goes on.
  if (ec || !fs::exists(thumbnail, ec)) {
    out.error_message = "file not found: " + thumbnail;
    return out;
  }
  const auto face = encode_best_face(engine.get(), thumbnail, false, out);
  if (!face) return out;
  auto inserted = pool.writer()->exec_params(kInsertReference, subject_id, blob_bytes(face->blob),
                                             thumbnail, face->score, model_version);
  if (!inserted) {
    out.error_message = inserted.error().outermost();
    return out;
  }
  out.status = "created";
  return out;
}

}  // namespace

// Picks the highest score, and the later face on a tie: scores 0.7, 0.9 and 0.9 choose the third.
// No faces gives null. The result points into `faces`, so it is valid only as long as that vector
// is.
const face::AnalyzedFace* best_face(const std::vector<face::AnalyzedFace>& faces) {
  const face::AnalyzedFace* chosen = nullptr;
  for (const auto& face : faces)
    if (!chosen || !(chosen->score > face.score)) chosen = &face;
  return chosen;
}

Json IndexHeadshotOutcome::to_json() const {
  Json j = Json::object();
  j["file_path"] = file_path;
  j["external_id"] = external_id;
  j["status"] = status;
  j["subject_id"] = optional_json(subject_id);
  // JSON has no NaN or infinity, so a score that is not finite is sent as null, like a missing
  // one.
  j["face_confidence"] =
      face_confidence && std::isfinite(*face_confidence) ? Json(*face_confidence) : Json(nullptr);
  j["error_message"] = optional_json(error_message);
  return j;
}

// Each outcome raises exactly one counter, so the four add up to the number of items. The match is
// on the exact status text: a new status set elsewhere in the code counts as errored until it gets
// a branch here.
void IndexHeadshotsResult::add(IndexHeadshotOutcome outcome) {
  if (outcome.status == "created")
    ++created;
  else if (outcome.status == "no_face")
    ++no_face;
  else if (outcome.status == "duplicate_external_id")
    ++duplicate;
  else
    ++errored;
  // Comes last because the move empties the outcome whose status was just compared.
  items.push_back(std::move(outcome));
}

Json IndexHeadshotsResult::to_json() const {
  Json j = Json::object();
  j["organization_id"] = organization_id;
  j["total"] = total;
  j["created"] = created;
  j["no_face"] = no_face;
  j["duplicate"] = duplicate;
  j["errored"] = errored;
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.to_json());
  j["items"] = std::move(list);
  return j;
}

// `index` counts from 0 and the event goes out after the item is done, so the third item (index 2)
// reports 3 completed.
void emit_index_headshots_progress(const AppHandle& app, int64_t organization_id, uint64_t total,
                                   uint64_t index, const IndexHeadshotOutcome& outcome) {
  Json j = Json::object();
  j["organization_id"] = organization_id;
  j["total"] = total;
  j["completed"] = index + 1;
  j["current_path"] = outcome.file_path;
  j["current_external_id"] = outcome.external_id;
  j["status"] = outcome.status;
  j["error_message"] = optional_json(outcome.error_message);
  app.emit("index-headshots-progress", j);
}

// The engine and its model version are fetched once, so all references of a batch are stored under
// the same version. Items run one after the other, and an ID that occurs twice in the batch is
// created the first time and a duplicate the second.
IndexHeadshotsResult index_headshots(const AppHandle& app, db::DbPool& pool,
                                     const HeadshotBatch& batch) {
  const auto engine = app.state<face::LocalEngine>();
  const std::string model_version = face::model_version_or_fallback(engine.get());
  IndexHeadshotsResult result;
  result.organization_id = batch.organization_id;
  // Set before the loop, so the first progress event already shows the full total.
  result.total = batch.items.size();
  for (size_t i = 0; i < batch.items.size(); ++i) {
    result.add(index_one(app, pool, engine, model_version, batch, batch.items[i]));
    // add has moved the outcome into the list, so its last item is the one to report.
    emit_index_headshots_progress(app, batch.organization_id, result.total, i, result.items.back());
  }
  return result;
}

// Fails only when the selection fails; what goes wrong with a single subject ends up in its
// outcome.
Result<IndexHeadshotsResult> embed_org_headshots(db::DbPool& pool, const AppHandle& app,
                                                 int64_t organization_id) {
  const auto engine = app.state<face::LocalEngine>();
  const std::string model_version = face::model_version_or_fallback(engine.get());
  struct Row {
    int64_t id;
    std::string external_id, thumbnail;
  };
  // A reference of another model version does not count, so a change of model selects those
  // subjects again. Subjects stored by an earlier run drop out, which makes a repeated run take up
  // only the failed and the new ones. The rows are collected before the loop, and each embed_one
  // then takes the writer for its own insert.
  auto rows = QTRY(pool.writer()->query_all(
      "SELECT s.id, s.external_id, s.thumbnail_path FROM subjects s WHERE s.organization_id = ?1 "
      "AND s.thumbnail_path IS NOT NULL AND s.thumbnail_path != '' AND NOT EXISTS ( SELECT 1 FROM "
      "face_embeddings fe WHERE fe.subject_id = s.id AND fe.model_version = ?2 ) ORDER BY s.id",
      [](db::Statement& s) {
        return Row{s.int64(0), s.text(1), s.text(2)};
      },
      organization_id, model_version));
  IndexHeadshotsResult result;
  result.organization_id = organization_id;
  result.total = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    result.add(
        embed_one(pool, engine, model_version, rows[i].id, rows[i].external_id, rows[i].thumbnail));
    emit_index_headshots_progress(app, organization_id, result.total, i, result.items.back());
  }
  return result;
}

}  // namespace quillmar::processing

namespace quillmar {

Result<processing::IndexHeadshotInput> JsonDecoder<processing::IndexHeadshotInput>::decode(
    const Json& v) {
  // The fields are read in a fixed order and the first failure is returned, so with several bad
  // fields only the earliest is reported. The path is decoded as a PagePath and then kept as its
  // plain string.
  RecordReader r(v, "struct IndexHeadshotInput", 3);
  processing::IndexHeadshotInput input;
  PagePath file_path;
  QTRY_VOID(r.required("file_path", file_path));
  input.file_path = std::move(file_path).str();
  QTRY_VOID(r.required("display_name", input.display_name));
  QTRY_VOID(r.required("external_id", input.external_id));
  QTRY_VOID(r.finish_exact());
  return input;
}

}  // namespace quillmar
