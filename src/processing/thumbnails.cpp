/*
 * Makes small JPEG pictures of subjects and records their paths. make_subject_thumbnail checks the
 * extension, decodes, resizes if needed, writes the file and updates the subject's row last. The
 * backfill finds subjects without a thumbnail path and calls it for each with the source of their
 * newest embedding. An empty optional means the source is not of a supported kind, which the
 * backfill counts as skipped rather than failed.
 */
#include "processing/thumbnails.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/text.h"
#include "image/image.h"
#include "platform/file_io.h"

namespace quillmar::processing {

namespace fs = std::filesystem;

namespace {

// Halves round away from zero, and the lower bound of 1 keeps a side from becoming 0, which no
// image could have.
uint32_t round_side(double v) {
  return static_cast<uint32_t>(std::max<long long>(1, std::llround(v)));
}

// The lower-cased text after the file name's last dot; none for "name", ".name" or a name
// that is not UTF-8.
std::optional<std::string> lowered_extension(const fs::path& source) {
  const std::string name = source.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

// Fits the picture into a box whose long side is the edge, keeping its proportions. If the edge
// were 100, a 300 by 200 picture would get a box of 100 by 67; the smaller ratio, 100/300, then
// gives 100 by 67.
image::Size subject_thumbnail_size(uint32_t width, uint32_t height) {
  // Small pictures are never enlarged, and a zero side returns here before it could be used as a
  // divisor.
  if (std::max(width, height) <= kThumbnailLongEdge || width == 0 || height == 0)
    return {width, height};
  const float w = float(width), h = float(height), edge = float(kThumbnailLongEdge);
  const float box_w = w < h ? std::round(w / h * edge) : edge;
  const float box_h = w < h ? edge : std::round(h / w * edge);
  const double ratio = std::min(double(box_w) / width, double(box_h) / height);
  return {round_side(width * ratio), round_side(height * ratio)};
}

// Only the name decides, not the content: "a.JPEG" is accepted, while "a.cr2" and a bare ".png"
// are not.
bool is_thumbnail_source(const fs::path& source) {
  const auto ext = lowered_extension(source);
  return ext &&
         (*ext == "jpg" || *ext == "jpeg" || *ext == "jpe" || *ext == "jfif" || *ext == "png");
}

Result<std::optional<std::string>> make_subject_thumbnail(const AppHandle& app, db::DbPool& pool,
                                                          int64_t subject_id,
                                                          const fs::path& source) {
  if (!is_thumbnail_source(source)) return std::optional<std::string>{};
  const std::string decoding = "decoding " + source.string();
  // Shrink-on-load keeps a large JPEG's decode near the thumbnail's size; pixels stay as
  // stored, with no orientation applied.
  auto decoded = image::decode_image_file(source, kThumbnailLongEdge);
  if (!decoded) return fail(std::move(decoded).error().context(decoding));
  const image::Image stored = image::as_stored(*decoded);
  // Measured on the decoded picture, which shrink-on-load may already have reduced. The exact
  // resize then runs only if the size still differs.
  const image::Size size = subject_thumbnail_size(stored.width(), stored.height());
  image::Image picture = stored;
  if (size != stored.size()) {
    auto resized = image::resize_exact(stored, size, image::Filter::Lanczos3);
    if (!resized) return fail(std::move(resized).error().context(decoding));
    picture = std::move(*resized);
  }

  auto data_dir = app.data_dir();
  if (!data_dir) return fail(std::move(data_dir).error().context("resolving app data dir"));
  const fs::path folder = *data_dir / "thumbnails";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    // On success this clears the error code, so a "not found" left by the directory test above is
    // not taken for a failure.
    fs::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).context("creating thumbnail dir " + folder.string()));
  }
  // The name depends only on the subject's id, so a new thumbnail replaces the earlier file.
  const fs::path target = folder / fmt::format("{}.jpg", subject_id);

  std::string jpeg = QTRY(image::encode_jpeg(picture, kThumbnailQuality));
  // Written under a temporary name and renamed, so a half-written file never counts as a
  // thumbnail.
  auto written = platform::write_file_atomically(target, jpeg, 0644);
  if (!written) return fail(std::move(written).error().context("writing " + target.string()));

  const std::string path_text = target.string();
  if (!is_valid_utf8(path_text)) return fail("thumbnail path not UTF-8");
  // This comes after the file is in place, so a failed decode or write leaves the row unchanged.
  // If the update itself fails, the file remains and the caller gets the error.
  QTRY(pool.writer()->exec_params("UPDATE subjects SET thumbnail_path = ?1 WHERE id = ?2",
                                  path_text, subject_id));
  return std::optional<std::string>(path_text);
}

Json BackfillThumbnailsResult::to_json() const {
  Json j = Json::object();
  j["scanned"] = scanned;
  j["generated"] = generated;
  j["skipped_no_source"] = skipped_no_source;
  j["errored"] = errored;
  return j;
}

Result<BackfillThumbnailsResult> backfill_subject_thumbnails(const AppHandle& app,
                                                             db::DbPool& pool) {
  struct Row {
    int64_t subject_id;
    std::optional<std::string> source;
  };
  // All rows are read before the loop, because make_subject_thumbnail takes the writer itself and
  // changes the column this query filters on.
  auto rows = QTRY(pool.writer()->query_all(
      "SELECT s.id, ( SELECT fe.source_image_path FROM face_embeddings fe WHERE fe.subject_id = "
      "s.id ORDER BY fe.created_at DESC LIMIT 1 ) FROM subjects s WHERE s.thumbnail_path IS NULL "
      "OR s.thumbnail_path = ''",
      [](db::Statement& s) {
        return Row{s.int64(0), s.opt_text(1)};
      }));
  BackfillThumbnailsResult result;
  result.scanned = rows.size();
  for (const Row& row : rows) {
    // A missing, empty or whitespace-only source counts as none and never reaches the decoder.
    const bool blank =
        !row.source || row.source->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    if (blank) {
      ++result.skipped_no_source;
      continue;
    }
    // A subject that fails here still has no thumbnail path, so the next backfill selects it
    // again.
    auto made = make_subject_thumbnail(app, pool, row.subject_id, *row.source);
    if (!made)
      ++result.errored;
    else if (*made)
      ++result.generated;
    else
      ++result.skipped_no_source;
  }
  return result;
}

}  // namespace quillmar::processing
