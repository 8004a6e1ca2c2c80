#pragma once
// Star ratings and colour labels of photo files, keyed by the path text in `photo_ratings`.
// A file without a row has rating 0 and no label; the writes here never leave a row that holds
// neither.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace quillmar::store {

struct PhotoRating {
  std::string file_path;
  int32_t rating = 0;
  std::optional<std::string> color_label;
};
// {file_path, rating, color_label} in that order.
Json photo_rating_json(const PhotoRating& rating);

// The rows of the paths that have one, read in IN lists of at most 500; no statement for none.
Result<std::vector<PhotoRating>> load_photo_ratings(db::Connection& conn,
                                                    const std::vector<std::string>& paths);

// A colour label's two XMP forms: the class digit and the label word ("green" 1 "Green" ...
// "trash" 8 "Trash"). Only the eight lower-case words match.
struct ColorForm {
  int class_digit;
  std::string_view label_word;
};
std::optional<ColorForm> color_form(std::string_view label);
// The word of class 1..8.
std::optional<std::string> color_of_class(int64_t class_number);

// One transaction for the batch: a nonzero rating upserts (a label stays); 0 clears, and
// deletes the row when no label is left.
Status store_rating(db::Connection& conn, const std::vector<std::string>& paths, int32_t rating);
// A label (any text) upserts (a rating stays); none clears, deleting a row left at rating 0.
Status store_color(db::Connection& conn, const std::vector<std::string>& paths,
                   const std::optional<std::string>& label);
// Replaces both values per path in one transaction; rating 0 and no label deletes the row.
Status store_imported(db::Connection& conn, const std::vector<PhotoRating>& rows);

}  // namespace quillmar::store
