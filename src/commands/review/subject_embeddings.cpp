/*
 * Lists, deletes and counts the face_embeddings rows of subjects. The list reads one subject's
 * rows newest first, picks a detection id out of each stored source path that carries one, looks
 * up that detection's photo and box, and turns the entries into JSON. The delete and the two
 * counts are one statement each. A bad argument or a failing main statement returns early with its
 * error, while a failing detection lookup only leaves that entry's fields empty.
 */
#include "commands/review/subject_embeddings.h"

#include <algorithm>
#include <charconv>

#include "db/pool.h"

namespace quillmar::commands {

namespace {

// Matched exactly, case included, and only at the very start of the path; what follows must be the
// id and nothing else.
constexpr std::string_view kAlternatePrefix = "alternate:detection_id=";

// An empty optional becomes JSON null rather than a missing key. The test is for presence, not for
// value, so a stored score or coordinate of 0 stays 0.
Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The first five fields come from the face_embeddings row. The rest are filled in later from the
// detection, and stay empty for an entry whose path is not an alternate.
struct EmbeddingEntry {
  int64_t id = 0, subject_id = 0;
  std::optional<std::string> source_image_path;
  std::optional<double> quality_score;
  std::string created_at;
  std::optional<int64_t> detection_id;
  std::optional<std::string> photo_path;
  std::optional<double> bbox_x, bbox_y, bbox_w, bbox_h;

  Json to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["subject_id"] = subject_id;
    j["source_image_path"] = optional_json(source_image_path);
    j["quality_score"] = optional_json(quality_score);
    j["created_at"] = created_at;
    j["detection_id"] = optional_json(detection_id);
    j["photo_path"] = optional_json(photo_path);
    j["bbox_x"] = optional_json(bbox_x);
    j["bbox_y"] = optional_json(bbox_y);
    j["bbox_w"] = optional_json(bbox_w);
    j["bbox_h"] = optional_json(bbox_h);
    return j;
  }
};

}  // namespace

// "alternate:detection_id=42" and "alternate:detection_id=+42" both give 42, and "-7" after the
// prefix gives -7. Nothing after the prefix, a space before the number or a trailing letter gives
// none.
std::optional<int64_t> parse_alternate_detection_id(std::string_view path) {
  if (!path.starts_with(kAlternatePrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kAlternatePrefix.size());
  const bool signed_text = !rest.empty() && (rest.front() == '+' || rest.front() == '-');
  const std::string_view digits = signed_text ? rest.substr(1) : rest;
  // Checking the digits apart from the sign matters for text such as "+-5": once the '+' is
  // dropped, from_chars would read the rest as -5. A sign on its own is refused here too.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a leading '-' but no '+'.
  const std::string_view number = rest.front() == '+' ? digits : rest;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The text is known to be digits by now, so what this catches is a number too large for 64 bits,
  // such as 9223372036854775808.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<Json> cmd_processing_list_subject_embeddings(CommandContext& ctx) {
  const auto subject_id = QTRY(ctx.arg<int64_t>("subjectId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // One writer hold for the list and every detection lookup.
  auto conn = pool->writer();
  auto entries = QTRY(conn->query_all(
      "SELECT id, subject_id, source_image_path, quality_score, created_at FROM face_embeddings "
      "WHERE subject_id = ?1 ORDER BY created_at DESC",
      [](db::Statement& s) {
        EmbeddingEntry e;
        e.id = s.int64(0);
        e.subject_id = s.int64(1);
        e.source_image_path = s.opt_text(2);
        e.quality_score = s.opt_dbl(3);
        e.created_at = s.text(4);
        return e;
      },
      subject_id));
  Json out = Json::array();
  for (auto& e : entries) {
    // Ordinary image paths parse to none and so cost no second query.
    if (e.source_image_path) e.detection_id = parse_alternate_detection_id(*e.source_image_path);
    if (e.detection_id) {
      // The inner join needs both rows, so a detection whose photo row is missing counts as not
      // found. The callback stores its values straight into `e`; the true it returns only marks
      // that a row was seen.
      auto found = conn->query_optional(
          "SELECT jp.file_path, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM face_detections fd "
          "JOIN job_photos jp ON jp.id = fd.photo_id WHERE fd.id = ?1",
          [&e](db::Statement& s) {
            e.photo_path = s.opt_text(0);
            e.bbox_x = s.opt_dbl(1);
            e.bbox_y = s.opt_dbl(2);
            e.bbox_w = s.opt_dbl(3);
            e.bbox_h = s.opt_dbl(4);
            return true;
          },
          *e.detection_id);
      // A detection that is gone, or a lookup that fails, leaves the five empty.
      if (!found || !*found) {
        // detection_id is kept, so the entry still names the detection that could not be resolved.
        e.photo_path.reset();
        e.bbox_x = e.bbox_y = e.bbox_w = e.bbox_h = std::nullopt;
      }
    }
    out.push_back(e.to_json());
  }
  return out;
}

// An id that matches no row deletes nothing and still answers null.
Result<Json> cmd_processing_delete_subject_embedding(CommandContext& ctx) {
  const auto embedding_id = QTRY(ctx.arg<int64_t>("embeddingId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  QTRY(pool->writer()->exec_params("DELETE FROM face_embeddings WHERE id = ?1", embedding_id));
  return Json(nullptr);
}

// Groups are formed from existing rows, so a subject without embeddings is absent instead of
// listed with 0. There is no ORDER BY, so callers must not rely on the order.
Result<Json> cmd_processing_subject_embedding_counts(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto rows = QTRY(pool->writer()->query_all(
      "SELECT subject_id, COUNT(*) FROM face_embeddings GROUP BY subject_id", [](db::Statement& s) {
        Json j = Json::object();
        j["subject_id"] = s.int64(0);
        j["count"] = s.int64(1);
        return j;
      }));
  Json out = Json::array();
  for (auto& row : rows) out.push_back(std::move(row));
  return out;
}

// COUNT(*) without grouping yields one row even when nothing matches, so an unknown subject
// answers 0 and query_one has its row.
Result<Json> cmd_processing_subject_embedding_count(CommandContext& ctx) {
  const auto subject_id = QTRY(ctx.arg<int64_t>("subjectId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  return Json(QTRY(pool->writer()->query_one(
      "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1",
      [](db::Statement& s) { return s.int64(0); }, subject_id)));
}

}  // namespace quillmar::commands
