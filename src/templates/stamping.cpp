/*
 * Turns a job photo's database rows into ExifTool arguments and runs the write. The photo and its
 * subjects are read first, then the job's template set; each enabled field is rendered once per
 * subject, and the non-empty texts feed both the arguments and the returned result. A photo
 * without subjects, or one for which no field yields text, fails before ExifTool is started. The
 * result is handed back only after the run succeeded.
 */
#include "templates/stamping.h"

#include <fmt/format.h>

#include "core/photo_kind.h"
#include "core/text.h"
#include "exif/exiftool_run.h"
#include "exif/exiftool_write.h"
#include "exif/write_lock.h"
#include "templates/render.h"
#include "templates/resolve.h"

namespace quillmar::templates {

namespace {

struct StampPhoto {
  std::string file_path;
  int64_t job_id = 0;
  std::string job_external_id, job_name;
  std::optional<std::string> shoot_date;
  std::string organization_name;
};

// Inner joins: a photo whose job or organization row is missing gives no row and is reported as
// not found.
constexpr std::string_view kPhotoSql =
    "SELECT jp.file_path, jp.job_id, j.organization_id, j.external_id, j.name, j.shoot_date, "
    "o.name "
    "FROM job_photos jp JOIN jobs j ON j.id = jp.job_id JOIN organizations o ON o.id = "
    "j.organization_id WHERE jp.id = ?1";

// The left joins keep a subject that has no assignment in this job or no category; those columns
// are then NULL and their tokens render empty. The sort by name, ignoring ASCII case, also sets
// the order of the values written to the file.
constexpr std::string_view kSubjectsSql =
    "SELECT s.id, s.external_id, s.display_name, s.grade_or_year, s.team_or_group, s.notes, "
    "ja.stamp_value, ja.secondary_code, s.jersey_number, c.name AS category_name FROM "
    "photo_subjects ps JOIN subjects s ON s.id = ps.subject_id LEFT JOIN job_assignments ja ON "
    "ja.job_id = ?1 AND ja.subject_id = s.id LEFT JOIN categories c ON c.id = s.category_id WHERE "
    "ps.photo_id = ?2 ORDER BY s.display_name COLLATE NOCASE";

// Both queries run under one hold of the writer, which ends on return, before the template lookup
// takes the writer for itself.
Result<std::pair<StampPhoto, std::vector<StampSubject>>> read_photo(db::DbPool& pool,
                                                                    int64_t photo_id) {
  auto conn = pool.writer();
  auto photo = QTRY(conn->query_optional(
      kPhotoSql,
      [](db::Statement& st) {
        // Filled by position, so the order must follow the struct's members. Column 2, the
        // organization id, is selected but not used.
        return StampPhoto{st.text(0), st.int64(1),    st.text(3),
                          st.text(4), st.opt_text(5), st.text(6)};
      },
      photo_id));
  if (!photo) return fail(fmt::format("photo {} not found", photo_id));
  auto subjects = QTRY(conn->query_all(
      kSubjectsSql,
      [](db::Statement& st) {
        // Filled by position as well: many neighbouring members share a type, so a changed column
        // order would still compile and put values under the wrong tokens.
        return StampSubject{st.int64(0),    st.text(1),     st.text(2),     st.opt_text(3),
                            st.opt_text(4), st.opt_text(5), st.opt_text(6), st.opt_text(7),
                            st.opt_text(8), st.opt_text(9)};
      },
      photo->job_id, photo_id));
  return std::make_pair(std::move(*photo), std::move(subjects));
}

TokenValues token_values(const StampPhoto& photo, const StampSubject& s) {
  TokenValues v;
  v.person_id = s.external_id;
  v.person_name = s.display_name;
  v.jersey_number = s.jersey_number;
  v.category = s.category_name;
  v.grade = s.grade_or_year;
  v.team = s.team_or_group;
  v.notes = s.notes;
  v.job_id = photo.job_external_id;
  v.job_name = photo.job_name;
  v.shoot_date = photo.shoot_date;
  v.organization = photo.organization_name;
  v.event_id = s.stamp_value;
  v.secondary_code = s.secondary_code;
  v.file_path = photo.file_path;
  return v;
}

std::string join(const std::vector<std::string>& items, std::string_view joiner) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += joiner;
    out += items[i];
  }
  return out;
}

// One field ready to be written: its target and the non-empty texts, in subject order.
struct Entry {
  StampTarget target;
  std::vector<std::string> renderings;
};

// "-TAG=value" per entry in field order. A multi value is one argument split by ExifTool at
// the joiner; with an empty joiner there is no separator, so each item is its own argument.
std::vector<std::string> assignments(const std::vector<Entry>& entries, const std::string& joiner,
                                     bool sidecar) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string_view tag = stamp_tag(e.target, sidecar);
    // For Keywords with "Ana" and "Ben", the joiner "; " gives one argument ending in "=Ana; Ben",
    // which -sep splits into two items; an empty joiner gives two arguments. A single target takes
    // the joined text either way, "AnaBen" when the joiner is empty.
    if (is_multi_target(e.target) && joiner.empty()) {
      for (const auto& item : e.renderings) out.push_back(fmt::format("-{}={}", tag, item));
    } else {
      out.push_back(fmt::format("-{}={}", tag, join(e.renderings, joiner)));
    }
  }
  return out;
}

// Each failure passes through `failed`, so callers see the same outer message with the path, and
// the particular cause beneath it.
Status run_write(const std::filesystem::path& exiftool, const std::string& path,
                 const std::vector<Entry>& entries, const std::string& joiner) {
  auto failed = [&](Error cause) {
    return fail(std::move(cause).context("exiftool failed for " + path));
  };
  if (classify_photo_extension(path) == PhotoFileKind::Other)
    return failed(Error("unsupported file extension for " + path));
  auto plan = exif::plan_metadata_write(path);
  if (!plan) return failed(Error("unsupported file extension for " + path));
  bool sidecar = classify_photo_extension(path) == PhotoFileKind::Raw;

  // The first option marks IPTC text as UTF-8, so that readers decode accented names correctly;
  // the charset pair tells ExifTool that file names are given in UTF-8.
  std::vector<std::string> options = {"-codedcharacterset=utf8", "-charset", "filename=utf8"};
  if (!joiner.empty()) {
    options.push_back("-sep");
    options.push_back(joiner);
  }
  auto args = exif::write_arguments(*plan, options, assignments(entries, joiner, sidecar));

  // Stampings of one file (the embed job, embed on confirm) wait for each other.
  exif::PathWriteLock lock(path);
  // The lock taken above is held until this function returns, so it covers the whole ExifTool run.
  auto run =
      exif::run_exiftool(exiftool, args, {plan->target},
                         exif::ExiftoolRunOptions::with_timeout(exif::kExiftoolWriteTimeout));
  if (!run) return failed(std::move(run).error().context("spawning exiftool for " + path));
  if (!run->success()) return failed(Error("exiftool failed: " + utf8_lossy(run->stderr_text)));
  return {};
}

}  // namespace

std::string_view stamp_tag(StampTarget target, bool sidecar) {
  switch (target) {
    case StampTarget::UserComment:
      return sidecar ? "XMP-exif:UserComment" : "EXIF:UserComment";
    case StampTarget::Keywords:
      return sidecar ? "XMP-dc:Subject" : "IPTC:Keywords";
    case StampTarget::CaptionAbstract:
      return sidecar ? "XMP-dc:Description" : "IPTC:Caption-Abstract";
    case StampTarget::PersonInImage:
      // This tag is XMP already, so the file itself and a sidecar use the same name.
      break;
  }
  return "XMP-iptcExt:PersonInImage";
}

// Decides both how the arguments are built and which member of StampedValue is filled, so the
// reported value has the same shape as the written one.
bool is_multi_target(StampTarget target) {
  return target == StampTarget::Keywords || target == StampTarget::PersonInImage;
}

Json stamped_value_json(const StampedValue& value) {
  Json out = Json::object();
  out["kind"] = value.multi ? "multi" : "single";
  if (value.multi)
    out["values"] = value.values;
  else
    out["value"] = value.value;
  return out;
}

Json stamp_result_json(const StampResult& result) {
  Json out = Json::object();
  for (const auto& [target, value] : result)
    out[std::string(stamp_target_name(target))] = stamped_value_json(value);
  return out;
}

Result<StampResult> stamp_photo_metadata(db::DbPool& pool, const std::filesystem::path& exiftool,
                                         int64_t photo_id) {
  auto [photo, subjects] = QTRY(read_photo(pool, photo_id));
  if (subjects.empty())
    return fail(fmt::format("photo {} has no assigned subjects \u2014 nothing to embed", photo_id));
  // A second, separate read: a template change saved after the photo was read is already used
  // here.
  ResolvedTemplates resolved = QTRY(resolve_job_templates(pool, photo.job_id));
  const TemplateSet& set = resolved.set;

  std::vector<TokenValues> values;
  values.reserve(subjects.size());
  for (const auto& s : subjects) values.push_back(token_values(photo, s));

  std::vector<Entry> entries;
  StampResult result;
  for (const auto& field : set.fields) {
    // Trimming only serves the blank test; the template is rendered with its outer spaces intact.
    if (!field.enabled || trim_white_space(field.template_text).empty()) continue;
    Entry entry{field.target, {}};
    for (const auto& v : values) {
      std::string rendered = render_stamp_template(field.template_text, v);
      // Subjects with an empty text are dropped before joining, so no stray joiner appears: "101",
      // "" and "103" become "101; 103". Fixed text counts as content, so "{person_name} - {team}"
      // still yields " - " when both values are empty.
      if (!rendered.empty()) entry.renderings.push_back(std::move(rendered));
    }
    // Without any text the field gets no argument at all. An empty assignment would make ExifTool
    // delete the tag, whereas skipping it leaves the file's present value alone.
    if (entry.renderings.empty()) continue;
    StampedValue stamped;
    stamped.multi = is_multi_target(field.target);
    if (stamped.multi)
      stamped.values = entry.renderings;
    else
      stamped.value = join(entry.renderings, set.joiner);
    result[field.target] = std::move(stamped);
    entries.push_back(std::move(entry));
  }
  // Reached when every field is disabled or blank, and also when the enabled ones rendered empty
  // for every subject.
  if (entries.empty())
    return fail(std::string("no enabled fields resolved to a value \u2014 nothing to write"));

  QTRY_VOID(run_write(exiftool, photo.file_path, entries, set.joiner));
  return result;
}

}  // namespace quillmar::templates
