#pragma once
// The live photo search: walks the given folders at call time and filters the photo files by
// name, date, rating and colour label, and by five XMP values read through ExifTool. Each
// source is consulted only when a filter needs it; the newest matches come first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "core/json_decode.h"
#include "db/pool.h"
#include "processing/photo_files.h"

namespace quillmar::commands {

struct SearchQuery {
  std::optional<std::string> text, persons, keywords, title, headline, description;
  std::optional<std::string> date_from, date_to;
  std::optional<int64_t> min_rating, max_rating;
  std::vector<std::string> colors;
  bool include_unrated_only = false;
};

inline constexpr size_t kSearchAnswerLimit = 2000;

// Days since 1970-01-01 of a "%Y-%m-%d" date, or none when the whole text is not a real day.
std::optional<int64_t> parse_iso_date(const std::string& text);

// `exiftool` is asked for only when a metadata field is set and candidates remain.
using ExiftoolLocator = std::function<Result<std::filesystem::path>()>;
Result<std::vector<processing::PhotoFileEntry>> search_photo_files(
    db::DbPool& pool, const std::vector<std::string>& roots, const SearchQuery& query,
    const ExiftoolLocator& exiftool);

Result<Json> cmd_search_photos(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::SearchQuery> {
  static Result<commands::SearchQuery> decode(const Json& v);
};
}  // namespace quillmar
