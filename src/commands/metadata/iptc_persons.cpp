/*
 * Copies person names from photo metadata into the database and serves them back. Ingestion picks
 * the job's photos that have no stored names, builds a map from name to subject, reads the tags of
 * those photos through ExifTool and inserts the names in one transaction. One command lists the
 * stored rows of a photo; another reads files directly and stores nothing. Both readers fall back
 * from PersonInImage to PersonInImageName, but ingestion takes every listed name while the direct
 * read keeps only the first.
 */
#include "commands/metadata/iptc_persons.h"

#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "db/transaction.h"
#include "exif/exiftool_json.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_read.h"

namespace quillmar::commands {

namespace {

const std::vector<std::string> kPersonTags = {"-XMP:PersonInImage", "-XMP:PersonInImageName"};

// Null both for a value that is not an object and for an absent key, so callers test one pointer.
// It points into `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The names of one photo: PersonInImage, else PersonInImageName when that list is empty.
std::vector<std::string> names_of(const Json* object) {
  if (!object) return {};
  std::vector<std::string> names;
  if (const Json* v = member(*object, "PersonInImage")) names = exif::exiftool_value_list(*v);
  if (names.empty())
    if (const Json* v = member(*object, "PersonInImageName")) names = exif::exiftool_value_list(*v);
  return names;
}

struct JobPhotoPath {
  int64_t id;
  std::string path;
};

}  // namespace

// Only a string is cut at a comma: " Ann Lee, Bob" gives "Ann Lee", while the array element "Lee,
// Ann" comes back whole. Blankness is tested before the cut, so ", Bob" gives an empty string and
// not nullopt.
std::optional<std::string> exiftool_first_text(const Json& value) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    std::string_view trimmed = trim_white_space(s);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trim_white_space(trimmed.substr(0, trimmed.find(','))));
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (!item.is_string()) continue;
      std::string_view trimmed = trim_white_space(item.get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

// A photo that yields no name gets no row, so the next run reads it again; a photo with at least
// one row is left alone, even if its file has changed since. The counters cover this run only.
Result<IptcIngestResult> ingest_iptc_persons(const AppHandle& app, db::DbPool& pool,
                                             int64_t job_id) {
  IptcIngestResult result;
  result.job_id = job_id;
  std::vector<JobPhotoPath> photos;
  {
    auto w = pool.writer();
    photos = QTRY(w->query_all(
        "SELECT jp.id, jp.file_path FROM job_photos jp WHERE jp.job_id = ?1 AND NOT EXISTS ( "
        "SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = jp.id ) ORDER BY jp.id",
        [](db::Statement& s) {
          return JobPhotoPath{s.int64(0), s.text(1)};
        },
        job_id));
  }
  // Nothing to ingest: ExifTool is not started, and the result carries the job id with its
  // counters at zero.
  if (photos.empty()) return result;
  result.photos_scanned = static_cast<int64_t>(photos.size());

  int64_t organization_id = 0;
  {
    auto w = pool.writer();
    organization_id = QTRY(w->query_one(
        "SELECT organization_id FROM jobs WHERE id = ?1",
        [](db::Statement& s) { return s.int64(0); }, job_id));
  }

  // Assigned subjects first (a later namesake replaces an earlier one), then the
  // organization's where the name is still free.
  std::unordered_map<std::string, int64_t> by_name;
  {
    auto w = pool.writer();
    auto read = [](db::Statement& s) { return std::pair(s.text(0), s.int64(1)); };
    auto assigned = QTRY(w->query_all(
        "SELECT s.display_name, s.id FROM subjects s JOIN job_assignments ja ON ja.subject_id = "
        "s.id WHERE ja.job_id = ?1",
        read, job_id));
    for (auto& [name, id] : assigned) by_name[name] = id;
    auto others = QTRY(w->query_all(
        "SELECT display_name, id FROM subjects WHERE organization_id = ?1", read, organization_id));
    // The organization's rows include the assigned subjects again, and emplace leaves an existing
    // key alone: with "Ann" assigned as 7 and another "Ann" with id 3, the map keeps 7.
    for (auto& [name, id] : others) by_name.emplace(name, id);
  }

  // The writer is not held while ExifTool runs.
  std::vector<std::string> paths;
  for (auto& p : photos) paths.push_back(p.path);
  auto tags = QTRY(exif::exiftool_read_tags(app, paths, kPersonTags));

  auto w = pool.writer();
  // Nothing is committed until every insert has succeeded; a failing one returns before the
  // commit.
  auto tx = QTRY(db::Transaction::begin(*w));
  for (auto& photo : photos) {
    // A photo without an entry in the ExifTool output gives a null object, which names_of turns
    // into an empty list, so it is passed over without an error.
    for (auto& name : names_of(exif::find_source_entry(tags, photo.path))) {
      // Counted before the insert, which may ignore a duplicate row, so names_extracted can exceed
      // the rows stored. It equals names_resolved plus names_unresolved.
      ++result.names_extracted;
      std::optional<int64_t> subject;
      // The lookup is exact: a name that differs from display_name in case or spacing stays
      // unresolved, and is still stored, without a subject.
      if (auto it = by_name.find(name); it != by_name.end()) subject = it->second;
      ++(subject ? result.names_resolved : result.names_unresolved);
      QTRY_VOID(w->exec_params(
          "INSERT OR IGNORE INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) "
          "VALUES (?1, ?2, ?3)",
          photo.id, name, subject));
    }
  }
  QTRY_VOID(tx.commit());
  return result;
}

Result<Json> cmd_processing_ingest_iptc_persons(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto r = QTRY(ingest_iptc_persons(ctx.app(), *pool, job_id));
  Json out = Json::object();
  out["job_id"] = r.job_id;
  out["photos_scanned"] = r.photos_scanned;
  out["names_extracted"] = r.names_extracted;
  out["names_resolved"] = r.names_resolved;
  out["names_unresolved"] = r.names_unresolved;
  return out;
}

Result<Json> cmd_processing_photo_iptc_persons(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto photo_id = QTRY(ctx.arg<int64_t>("photoId"));
  auto w = pool->writer();
  // The LEFT JOIN keeps names without a subject; their resolved fields come out null. Display name
  // and external id are read from the subject as it is now, so after a rename they may differ from
  // the name matched at ingest.
  auto rows = QTRY(w->query_all(
      "SELECT pip.id, pip.photo_id, pip.iptc_name, pip.resolved_subject_id, s.display_name, "
      "s.external_id, pip.created_at FROM photo_iptc_persons pip LEFT JOIN subjects s ON s.id = "
      "pip.resolved_subject_id WHERE pip.photo_id = ?1 ORDER BY pip.iptc_name COLLATE NOCASE",
      [](db::Statement& s) {
        Json row = Json::object();
        row["id"] = s.int64(0);
        row["photo_id"] = s.int64(1);
        row["iptc_name"] = s.text(2);
        row["resolved_subject_id"] = s.is_null(3) ? Json(nullptr) : Json(s.int64(3));
        row["resolved_display_name"] = s.is_null(4) ? Json(nullptr) : Json(s.text(4));
        row["resolved_external_id"] = s.is_null(5) ? Json(nullptr) : Json(s.text(5));
        row["created_at"] = s.text(6);
        return row;
      },
      photo_id));
  Json out = Json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

Result<Json> cmd_processing_read_person_in_image(CommandContext& ctx) {
  auto paths = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("filePaths")));
  // Called for its error alone. Standing before the empty check, it makes the command fail without
  // ExifTool even when no paths were sent.
  QTRY_VOID(exif::resolve_exiftool_path(ctx.app()));
  Json out = Json::array();
  if (paths.empty()) return out;
  auto tags = QTRY(exif::exiftool_read_tags(ctx.app(), paths, kPersonTags));
  // One entry per requested path, in request order; a file without an ExifTool entry still gets
  // one, with a null name.
  for (const auto& path : paths) {
    std::optional<std::string> text;
    if (const Json* object = exif::find_source_entry(tags, path)) {
      if (const Json* v = member(*object, "PersonInImage")) text = exiftool_first_text(*v);
      if (!text)
        if (const Json* v = member(*object, "PersonInImageName")) text = exiftool_first_text(*v);
    }
    Json entry = Json::object();
    entry["file_path"] = path;
    entry["person_in_image"] = text ? Json(*text) : Json(nullptr);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quillmar::commands
