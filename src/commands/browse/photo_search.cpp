/*
 * Searches folders for photos in stages, so that the costly one sees the fewest files. The roots
 * are walked into one list without duplicates, which the name, date and rating filters narrow
 * before exiftool reads metadata for what is left. The matches are then sorted newest first and
 * cut to the answer limit. Text is matched as a lower-cased substring, and a file must satisfy
 * every filter that is set. The database is read only for a rating or colour filter, and exiftool
 * runs only for a metadata field.
 */
#include "commands/browse/photo_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_read.h"
#include "store/ratings.h"

namespace quillmar::commands {

using namespace quillmar::processing;

namespace {

// A row may exist without a label; such a file fails any colour filter.
struct Rated {
  int64_t rating = 0;
  std::optional<std::string> label;
};

// The ratings rows of `paths` keyed by path, read under one hold of the writer.
Result<std::unordered_map<std::string, Rated>> load_ratings(db::DbPool& pool,
                                                            const std::vector<std::string>& paths) {
  std::vector<store::PhotoRating> rows;
  {
    // The inner block ends the hold on the writer before the map is built.
    auto writer = pool.writer();
    rows = QTRY(store::load_photo_ratings(*writer, paths));
  }
  std::unordered_map<std::string, Rated> out;
  for (auto& row : rows) out[row.file_path] = {row.rating, std::move(row.color_label)};
  return out;
}

// Trimmed and fully lower-cased, or none when nothing is left.
std::optional<std::string> needle(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  auto trimmed = trim_white_space(*field);
  if (trimmed.empty()) return std::nullopt;
  return lower_full(trimmed);
}

// Capture time, else modification time, else none. The date filter and the final sort share it, so
// both judge a file by the same moment.
std::optional<int64_t> time_key(const PhotoFileEntry& e) {
  return e.capture_at ? e.capture_at : e.modified_at;
}

// Reads ASCII digits from `pos` and leaves it after the last one taken; false when there is none.
// The digit cap bounds the value and exposes long fields: a month of "123" is read as 12, and the
// caller then fails on the "3" where it expects a dash.
bool parse_number(std::string_view text, size_t& pos, size_t max_digits, int64_t& out) {
  size_t start = pos;
  out = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
    out = out * 10 + (text[pos++] - '0');
  return pos > start;
}

}  // namespace

// Days since 1970-01-01, so "1970-01-02" gives 1. Single-digit months and days are accepted, but
// text after the day is not.
std::optional<int64_t> parse_iso_date(const std::string& text) {
  size_t pos = 0;
  int64_t year = 0, month = 0, day = 0;
  if (!parse_number(text, pos, 6, year)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!parse_number(text, pos, 2, month)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!parse_number(text, pos, 2, day) || pos != text.size()) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // `ok` knows month lengths and leap years, so "2023-02-29" gives none.
  if (month < 1 || month > 12 || !date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch().count();
}

Result<std::vector<processing::PhotoFileEntry>> search_photo_files(
    db::DbPool& pool, const std::vector<std::string>& roots, const SearchQuery& q,
    const ExiftoolLocator& exiftool) {
  auto text = needle(q.text);
  // Metadata fields in the order their tags are asked for.
  const std::pair<std::optional<std::string>, const char*> fields[] = {
      {needle(q.persons), "XMP-iptcExt:PersonInImage"},
      {needle(q.headline), "XMP-photoshop:Headline"},
      {needle(q.title), "XMP-dc:Title"},
      {needle(q.keywords), "XMP-dc:Subject"},
      {needle(q.description), "XMP-dc:Description"}};

  std::vector<processing::PhotoFileEntry> candidates;
  std::unordered_set<std::string> seen;
  for (const auto& root : roots) {
    if (trim_white_space(root).empty()) continue;
    // Roots may overlap: with "/a" and "/a/b" a file under the second is met twice, and only the
    // first is kept. Paths are compared as text.
    for (auto& e : processing::scan_photo_files(root, true))
      if (seen.insert(e.file_path).second) candidates.push_back(std::move(e));
  }

  std::optional<int64_t> from, to;
  // A date that does not parse leaves its bound unset and raises no error.
  if (q.date_from) {
    if (auto days = parse_iso_date(*q.date_from)) from = *days * 86400;
  }
  if (q.date_to) {
    // Adds the day's last second to make the end date inclusive: "1970-01-02" as both bounds spans
    // 86400 to 172799.
    if (auto days = parse_iso_date(*q.date_to)) to = *days * 86400 + 86399;
  }

  std::unordered_map<std::string, Rated> ratings;
  // Without one of these filters the map stays empty and every file looks unrated, which the tests
  // below then ignore. A new filter that reads the rows must be added to this condition.
  bool rating_filter = q.min_rating || q.max_rating || !q.colors.empty() || q.include_unrated_only;
  if (!candidates.empty() && rating_filter) {
    std::vector<std::string> paths;
    for (const auto& c : candidates) paths.push_back(c.file_path);
    ratings = QTRY(load_ratings(pool, paths));
  }

  auto passes = [&](const PhotoFileEntry& e) {
    if (text && lower_full(e.file_name).find(*text) == std::string::npos) return false;
    // A file with no time at all passes the date filter.
    if (auto key = time_key(e)) {
      if ((from && *key < *from) || (to && *key > *to)) return false;
    }
    auto row = ratings.find(e.file_path);
    bool has_row = row != ratings.end();
    if (q.include_unrated_only && has_row) return false;
    // A file without a row counts as 0, so a minimum of 1 drops it and a maximum of 2 keeps it.
    int64_t rating = has_row ? row->second.rating : 0;
    if ((q.min_rating && rating < *q.min_rating) || (q.max_rating && rating > *q.max_rating))
      return false;
    if (!q.colors.empty()) {
      // Labels are compared exactly, unlike the text fields, which ignore letter case.
      if (!has_row || !row->second.label) return false;
      if (std::find(q.colors.begin(), q.colors.end(), *row->second.label) == q.colors.end())
        return false;
    }
    return true;
  };
  std::vector<PhotoFileEntry> kept;
  for (auto& c : candidates)
    if (passes(c)) kept.push_back(std::move(c));

  std::vector<std::string> tags;
  for (const auto& [value, tag] : fields)
    if (value) tags.push_back(tag);
  if (!tags.empty() && !kept.empty()) {
    // The program is looked for only once it is needed, so a missing exiftool fails just those
    // searches that have a metadata field and files left to read.
    auto program = QTRY(exiftool());
    std::vector<std::string> paths;
    for (const auto& k : kept) paths.push_back(k.file_path);
    auto read = QTRY(exif::exiftool_read_json(program, paths, tags));
    std::vector<PhotoFileEntry> matched;
    // Answers are matched to files by position, so `paths` must keep the order of `kept`. Files
    // beyond the end of the answer are dropped.
    for (size_t i = 0; i < kept.size() && i < read.size(); ++i) {
      bool all = true;
      for (const auto& [value, tag] : fields) {
        if (!value) continue;
        auto it = read[i].tags.find(tag);
        // A tag the file lacks counts as a mismatch.
        if (it == read[i].tags.end() || lower_full(it->second).find(*value) == std::string::npos) {
          all = false;
          break;
        }
      }
      if (all) matched.push_back(std::move(kept[i]));
    }
    kept = std::move(matched);
  }

  // Must come before the cut, so that the oldest files are the ones dropped. A file without a time
  // sorts as 0, and equal times keep the scan order.
  std::stable_sort(kept.begin(), kept.end(), [](const PhotoFileEntry& a, const PhotoFileEntry& b) {
    return time_key(a).value_or(0) > time_key(b).value_or(0);
  });
  if (kept.size() > kSearchAnswerLimit) kept.resize(kSearchAnswerLimit);
  return kept;
}

Result<Json> cmd_search_photos(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto roots = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("roots")));
  auto query = QTRY(ctx.arg<SearchQuery>("query"));
  AppHandle app = ctx.app();
  // The lambda refers to the local `app`, so it must not be kept beyond this call.
  auto found =
      search_photo_files(*pool, roots, query, [&] { return exif::resolve_exiftool_path(app); });
  if (!found) return fail(found.error().outermost());
  Json out = Json::array();
  for (const auto& e : *found) out.push_back(processing::photo_file_entry_json(e));
  return out;
}

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::SearchQuery> JsonDecoder<commands::SearchQuery>::decode(const Json& v) {
  commands::SearchQuery q;
  RecordReader r(v, "struct SearchQuery", 12);
  QTRY_VOID(r.optional("text", q.text));
  QTRY_VOID(r.optional("persons", q.persons));
  QTRY_VOID(r.optional("keywords", q.keywords));
  QTRY_VOID(r.optional("title", q.title));
  QTRY_VOID(r.optional("headline", q.headline));
  QTRY_VOID(r.optional("description", q.description));
  QTRY_VOID(r.optional("date_from", q.date_from));
  QTRY_VOID(r.optional("date_to", q.date_to));
  QTRY_VOID(r.optional("min_rating", q.min_rating));
  QTRY_VOID(r.optional("max_rating", q.max_rating));
  // These last two must be present, even as an empty list or false. The fields above may be left
  // out, which sets no filter.
  QTRY_VOID(r.required("colors", q.colors));
  QTRY_VOID(r.required("include_unrated_only", q.include_unrated_only));
  QTRY_VOID(r.finish());
  return q;
}
}  // namespace quillmar
