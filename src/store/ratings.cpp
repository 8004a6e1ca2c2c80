/*
 * Reads and writes the `photo_ratings` rows and translates colour labels to and from their class
 * numbers. Each write handles its whole batch in one transaction and reaches the commit only when
 * every path went through. Rating and label share a row, so clearing one first looks up the other:
 * the row is updated while the other still holds something and deleted otherwise.
 */
#include "store/ratings.h"

#include <array>

#include "db/row_reader.h"
#include "db/transaction.h"

namespace quillmar::store {

namespace {

// SQLite caps the number of parameters in one statement, so longer path lists are split.
constexpr size_t kInListLimit = 500;

// The position gives the class number, counted from 1: "orange" at index 2 is class 3. Reordering
// the words would change what a class number means.
constexpr std::array<std::string_view, 8> kColorWords = {"green",  "red",  "orange", "yellow",
                                                         "purple", "cyan", "blue",   "trash"};
// Must keep the order of `kColorWords`, since one index picks from both.
constexpr std::array<std::string_view, 8> kLabelWords = {"Green",  "Red",  "Orange", "Yellow",
                                                         "Purple", "Cyan", "Blue",   "Trash"};

}  // namespace

Json photo_rating_json(const PhotoRating& r) {
  Json out = Json::object();
  out["file_path"] = r.file_path;
  out["rating"] = r.rating;
  out["color_label"] = r.color_label ? Json(*r.color_label) : Json(nullptr);
  return out;
}

// Rows come in no promised order within a list, and paths without a row are left out, so callers
// must match by `file_path`. A path given twice yields one row within a list but two when it falls
// into different lists.
Result<std::vector<PhotoRating>> load_photo_ratings(db::Connection& conn,
                                                    const std::vector<std::string>& paths) {
  std::vector<PhotoRating> out;
  // With 1200 paths this runs three statements, of 500, 500 and 200 parameters.
  for (size_t start = 0; start < paths.size(); start += kInListLimit) {
    const size_t n = std::min(kInListLimit, paths.size() - start);
    std::string sql =
        "SELECT file_path, rating, color_label FROM photo_ratings WHERE file_path IN (";
    for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    auto st = QTRY(conn.prepare(sql));
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), paths[start + i]);
    // A rating stored as text or a real fails the read instead of counting as 0.
    auto rows = QTRY(db::collect_rows(st, [](const db::Statement& row) -> Result<PhotoRating> {
      db::RowReader r(row);
      PhotoRating rating{r.text(0), static_cast<int32_t>(r.integer(1)), r.opt_text(2)};
      return r.finish(std::move(rating));
    }));
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

std::optional<ColorForm> color_form(std::string_view label) {
  for (size_t i = 0; i < kColorWords.size(); ++i)
    if (kColorWords[i] == label) return ColorForm{static_cast<int>(i + 1), kLabelWords[i]};
  return std::nullopt;
}

std::optional<std::string> color_of_class(int64_t class_number) {
  // The range is tested before the number becomes an index: 0 and 9 give nothing, 8 gives "trash".
  if (class_number < 1 || class_number > 8) return std::nullopt;
  return std::string(kColorWords[static_cast<size_t>(class_number - 1)]);
}

Status store_rating(db::Connection& conn, const std::vector<std::string>& paths, int32_t rating) {
  if (paths.empty()) return {};
  auto tx = QTRY(db::Transaction::begin(conn));
  for (const auto& path : paths) {
    // A new row starts without a label. On an existing one the update does not name `color_label`,
    // which is what keeps it.
    if (rating != 0) {
      QTRY(conn.exec_params(
          "INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) "
          "VALUES (?1, ?2, NULL, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET "
          "rating = excluded.rating, updated_at = CURRENT_TIMESTAMP",
          path, rating));
      continue;
    }
    // A failed lookup counts as no label: the row goes.
    auto label = conn.query_optional(
        "SELECT color_label FROM photo_ratings WHERE file_path = ?1",
        [](db::Statement& st) { return !st.is_null(0); }, path);
    // Three tests in turn: the lookup worked, a row was found, and its label is not NULL. An empty
    // text still counts as a label.
    if (label && *label && **label) {
      QTRY(
          conn.exec_params("UPDATE photo_ratings SET rating = 0, updated_at = CURRENT_TIMESTAMP "
                           "WHERE file_path = ?1",
                           path));
    } else {
      // Deleting a path that has no row changes nothing and is no error.
      QTRY(conn.exec_params("DELETE FROM photo_ratings WHERE file_path = ?1", path));
    }
  }
  return tx.commit();
}

Status store_color(db::Connection& conn, const std::vector<std::string>& paths,
                   const std::optional<std::string>& label) {
  if (paths.empty()) return {};
  auto tx = QTRY(db::Transaction::begin(conn));
  for (const auto& path : paths) {
    // A new row starts at rating 0, and an existing one keeps its rating because the update leaves
    // that column out.
    if (label) {
      QTRY(conn.exec_params(
          "INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) "
          "VALUES (?1, 0, ?2, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET "
          "color_label = excluded.color_label, updated_at = CURRENT_TIMESTAMP",
          path, *label));
      continue;
    }
    // As with the label lookup, a failed read counts as nothing to keep, and the row is deleted.
    auto rating = conn.query_optional(
        "SELECT rating FROM photo_ratings WHERE file_path = ?1",
        [](db::Statement& st) { return st.int64(0); }, path);
    if (rating && *rating && **rating != 0) {
      QTRY(conn.exec_params(
          "UPDATE photo_ratings SET color_label = NULL, updated_at = CURRENT_TIMESTAMP "
          "WHERE file_path = ?1",
          path));
    } else {
      QTRY(conn.exec_params("DELETE FROM photo_ratings WHERE file_path = ?1", path));
    }
  }
  return tx.commit();
}

// An empty batch still opens and commits a transaction. If a path occurs twice, the later entry
// wins.
Status store_imported(db::Connection& conn, const std::vector<PhotoRating>& rows) {
  auto tx = QTRY(db::Transaction::begin(conn));
  for (const auto& r : rows) {
    if (r.rating == 0 && !r.color_label) {
      QTRY(conn.exec_params("DELETE FROM photo_ratings WHERE file_path = ?1", r.file_path));
    } else {
      // Both columns are overwritten, unlike in the single-value writes: importing rating 3
      // without a label removes a stored "red".
      QTRY(conn.exec_params(
          "INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) "
          "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET "
          "rating = excluded.rating, color_label = excluded.color_label, "
          "updated_at = CURRENT_TIMESTAMP",
          r.file_path, r.rating, r.color_label));
    }
  }
  return tx.commit();
}

}  // namespace quillmar::store
