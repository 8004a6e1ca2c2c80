/*
 * Builds the `photo_index` row of one photo file and stores it. The re-read collects the file's
 * stat facts and capture time, then its tags through ExifTool, joins them into one `IndexedPhoto`
 * and hands that to the upsert. The five tag values travel as one array whose positions carry
 * their meaning, so the tag list, the JSON keys and the statement's parameters must all keep the
 * same order.
 */
#include "store/photo_index.h"

#include <fmt/format.h>

#include "core/text.h"
#include "exif/capture_time.h"
#include "platform/catalog_fs.h"

namespace quillmar::store {

namespace {

// Parameters 5 to 9 are the lower-cased values and 10 to 14 the originals. On a known path every
// other column is replaced, so a tag that has gone from the file becomes NULL in the row too.
constexpr std::string_view kUpsertSql =
    "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, "
    "title_lc, headline_lc, description_lc, persons, keywords, title, headline, description, "
    "indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET mtime = excluded.mtime, "
    "file_size = excluded.file_size, capture_at = excluded.capture_at, "
    "persons_lc = excluded.persons_lc, keywords_lc = excluded.keywords_lc, "
    "title_lc = excluded.title_lc, headline_lc = excluded.headline_lc, "
    "description_lc = excluded.description_lc, persons = excluded.persons, "
    "keywords = excluded.keywords, title = excluded.title, headline = excluded.headline, "
    "description = excluded.description, indexed_at = CURRENT_TIMESTAMP";

constexpr std::array<const char*, 5> kJsonKeys = {"persons", "keywords", "title", "headline",
                                                  "description"};

// An absent value stays absent, so a lower-cased column is NULL when its original is.
std::optional<std::string> lowered(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return lower_full(*value);
}

}  // namespace

std::string index_file_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path;
  // A path ending in a separator leaves nothing after the cut: "a/b/" comes back whole, while
  // "a/b.jpg" gives "b.jpg".
  std::string name = path.substr(cut + 1);
  return name.empty() ? path : name;
}

Json indexed_photo_json(const IndexedPhoto& photo) {
  Json out = Json::object();
  out["file_path"] = photo.file_path;
  out["file_name"] = photo.file_name;
  out["mtime"] = photo.mtime;
  out["file_size"] = photo.file_size;
  out["capture_at"] = photo.capture_at ? Json(*photo.capture_at) : Json(nullptr);
  // An absent value is written as null, so the five keys are there for every photo.
  for (size_t i = 0; i < kJsonKeys.size(); ++i)
    out[kJsonKeys[i]] = photo.values[i] ? Json(*photo.values[i]) : Json(nullptr);
  return out;
}

IndexedPhoto make_indexed_photo(const std::string& path, const IndexFileFacts& facts,
                                const exif::FileTags& tags) {
  IndexedPhoto photo{path, index_file_name(path), facts.mtime, facts.file_size, facts.capture_at,
                     {}};
  for (size_t i = 0; i < kIndexTags.size(); ++i)
    if (auto it = tags.tags.find(kIndexTags[i]); it != tags.tags.end())
      photo.values[i] = it->second;
  return photo;
}

Status upsert_photo_index_row(db::Connection& conn, const IndexedPhoto& p) {
  auto& v = p.values;
  QTRY_VOID(conn.exec_params(kUpsertSql, p.file_path, p.mtime, p.file_size, p.capture_at,
                             lowered(v[0]), lowered(v[1]), lowered(v[2]), lowered(v[3]),
                             lowered(v[4]), v[0], v[1], v[2], v[3], v[4]));
  return {};
}

Result<IndexedPhoto> reindex_photo_file(db::DbPool& pool, const std::filesystem::path& exiftool,
                                        const std::string& file_path) {
  auto info = platform::file_info(file_path, true);
  if (!info) return fail(fmt::format("stat {}: {}", file_path, info.error().outermost()));
  IndexFileFacts facts;
  facts.mtime = info->mtime_sec < 0 ? 0 : info->mtime_sec;
  facts.file_size = static_cast<int64_t>(info->size);
  facts.capture_at = exif::read_exif_capture_time(file_path);

  std::vector<std::string> tags(kIndexTags.begin(), kIndexTags.end());
  auto read = exif::exiftool_read_json(exiftool, {file_path}, tags);
  if (!read) return fail(std::move(read).error().context(fmt::format("read tags {}", file_path)));
  // An empty answer from ExifTool is not an error: the row is still stored, with all five values
  // absent.
  exif::FileTags none{file_path, {}};
  IndexedPhoto photo = make_indexed_photo(file_path, facts, read->empty() ? none : read->front());

  // Every read that can fail the call is done by now, so such a failure leaves an earlier row as
  // it was.
  auto conn = pool.writer();
  QTRY_VOID(upsert_photo_index_row(*conn, photo));
  return photo;
}

}  // namespace quillmar::store
