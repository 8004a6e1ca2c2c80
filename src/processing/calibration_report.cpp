/*
 * Turns one optional size threshold into a fixed set of counting queries, runs them for a job and
 * gathers the numbers into a report that can be written as JSON. The texts are joined from a base
 * query per engine plus condition fragments, so the local and cloud engines share the same
 * definitions of a true match, a false match and a miss. `build_statements` is the one source of
 * the SQL: `calibration_statements` lists its texts and `calibration_report` executes them in that
 * same order, with the cloud counts run only if the job has cloud detections.
 */
#include "processing/calibration_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "db/row_reader.h"

namespace quillmar::processing {

namespace {

// The detections of one engine in the job.
std::string detections_of(std::string_view engine) {
  // The engine name goes into the text as a quoted literal without escaping, so pass only fixed
  // names such as 'aws'. The job id stays a bound parameter, and the conditions appended later
  // rely on the aliases `fd` and `jp` set here.
  return fmt::format(
      "SELECT COUNT(*) FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE "
      "jp.job_id = ?1 AND fd.engine = '{}'",
      engine);
}

// Exclusion can be set on a single detection or on its whole photo, and either one removes the
// detection from the match and miss counts.
constexpr std::string_view kBothKept =
    " AND fd.excluded_from_calibration = 0 AND jp.excluded_from_calibration = 0";
constexpr std::string_view kMatched = " AND fd.matched_subject_id IS NOT NULL";
// The matched subject's display name is one of the photo's metadata names (case-sensitive).
constexpr std::string_view kNameMatches =
    "EXISTS ( SELECT 1 FROM subjects s_match JOIN photo_iptc_persons pip ON pip.iptc_name = "
    "s_match.display_name WHERE s_match.id = fd.matched_subject_id AND pip.photo_id = "
    "fd.photo_id )";
constexpr std::string_view kPhotoHasNames =
    " AND EXISTS ( SELECT 1 FROM photo_iptc_persons pip2 WHERE pip2.photo_id = fd.photo_id )";
constexpr std::string_view kPhotoHasNoNames =
    " AND NOT EXISTS ( SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = fd.photo_id )";
// The photo names a known subject, and the detection did not match any of its names.
constexpr std::string_view kMissed =
    " AND EXISTS ( SELECT 1 FROM photo_iptc_persons pip WHERE pip.photo_id = fd.photo_id AND "
    "pip.resolved_subject_id IS NOT NULL ) AND ( fd.matched_subject_id IS NULL OR NOT EXISTS ( "
    "SELECT 1 FROM subjects s_match JOIN photo_iptc_persons pip2 ON pip2.iptc_name = "
    "s_match.display_name WHERE s_match.id = fd.matched_subject_id AND pip2.photo_id = "
    "fd.photo_id ) )";

// `tail` is the band condition and filter, or the filter alone.
std::string true_matches(std::string_view engine, std::string_view tail) {
  // `kNameMatches` carries no leading AND, unlike the other fragments, so that it can be used
  // plain here and negated in `false_matches`.
  return fmt::format("{}{}{} AND {}{}", detections_of(engine), kBothKept, kMatched, kNameMatches,
                     tail);
}
std::string false_matches(std::string_view engine, std::string_view tail) {
  // A wrong match counts here only if the photo has names to compare with. Matches in photos
  // without names go to `false_positives_no_names`, so no detection is in both counts.
  return fmt::format("{}{}{} AND NOT {}{}{}", detections_of(engine), kBothKept, kMatched,
                     kNameMatches, kPhotoHasNames, tail);
}
// This counts detections without a subject and also those matched to a subject the photo does not
// name. A wrong match in a photo with a resolved name is therefore both a false match and a false
// negative, and the two numbers must not be summed as separate detections.
std::string false_negatives(std::string_view engine, const std::string& filter) {
  return fmt::format("{}{}{}{}", detections_of(engine), kBothKept, kMissed, filter);
}
std::string false_positives_no_names(std::string_view engine, const std::string& filter) {
  return fmt::format("{}{}{}{}{}", detections_of(engine), kBothKept, kMatched, kPhotoHasNoNames,
                     filter);
}

struct BandStatements {
  std::string detections, tp, fp;
};

struct Statements {
  std::string photos = "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1";
  // DISTINCT is needed because the join gives one row per name: a photo with three names would
  // otherwise count three times.
  std::string photos_with_iptc =
      "SELECT COUNT(DISTINCT pip.photo_id) FROM photo_iptc_persons pip JOIN job_photos jp ON jp.id "
      "= pip.photo_id WHERE jp.job_id = ?1";
  std::string detections_total, detections_excluded, ocr_miss, photo_ocr_miss, photo_excluded;
  std::vector<BandStatements> bands;
  std::string false_negatives, false_positives_no_iptc, aws_present;
  std::string aws_total, aws_excluded, aws_tp, aws_fp, aws_false_negatives, aws_fp_no_iptc;
};

// `filter` is empty or starts with " AND ", so it can be appended to a finished WHERE clause as it
// is. The local excluded and OCR-miss counts and the photo counts are taken without it.
Statements build_statements(const std::string& filter) {
  const std::string local = detections_of("auraface"), cloud = detections_of("aws");
  Statements s;
  s.detections_total = local + filter;
  s.detections_excluded = local + " AND fd.excluded_from_calibration = 1";
  s.ocr_miss = local + " AND fd.ocr_miss_visible_jersey = 1";
  s.photo_ocr_miss =
      "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND ocr_miss_visible_jersey = 1";
  s.photo_excluded =
      "SELECT COUNT(*) FROM job_photos WHERE job_id = ?1 AND excluded_from_calibration = 1";
  for (const auto& band : SIMILARITY_BANDS) {
    // For the band "0.50-0.59" the tail is " AND fd.adaface_top_similarity >= 0.50 AND
    // fd.adaface_top_similarity < 0.60" followed by the size filter.
    const std::string tail = fmt::format(" AND {}{}", band.condition, filter);
    // The band's total checks only the detection's own exclusion flag, while tp and fp also check
    // the photo's. It also includes unmatched detections and matches in photos without names, so
    // tp + fp can be less than the total.
    s.bands.push_back({local + " AND fd.excluded_from_calibration = 0" + tail,
                       true_matches("auraface", tail), false_matches("auraface", tail)});
  }
  s.false_negatives = false_negatives("auraface", filter);
  s.false_positives_no_iptc = false_positives_no_names("auraface", filter);
  // EXISTS yields 0 or 1, which lets `count` read it like the other statements.
  s.aws_present =
      "SELECT EXISTS(SELECT 1 FROM face_detections fd JOIN job_photos jp ON jp.id = fd.photo_id "
      "WHERE jp.job_id = ?1 AND fd.engine = 'aws')";
  s.aws_total = cloud + filter;
  s.aws_excluded = cloud + " AND fd.excluded_from_calibration = 1" + filter;
  s.aws_tp = true_matches("aws", filter);
  s.aws_fp = false_matches("aws", filter);
  s.aws_false_negatives = false_negatives("aws", filter);
  s.aws_fp_no_iptc = false_positives_no_names("aws", filter);
  return s;
}

Result<int64_t> count(db::Connection& conn, const std::string& sql, int64_t job_id) {
  auto st = QTRY(conn.prepare(sql));
  st.bind(1, job_id);
  auto value = QTRY(db::first_row(st, [](const db::Statement& row) -> Result<int64_t> {
    db::RowReader r(row);
    return r.finish(r.integer(0));
  }));
  // A COUNT or EXISTS query gives one row even when nothing matches, so a missing row is an error
  // and not a zero.
  if (!value) return fail(std::string(db::kNoRows));
  return *value;
}

}  // namespace

std::string size_fraction_text(std::optional<double> min_bbox_pct_of_largest) {
  double m = min_bbox_pct_of_largest.value_or(0.0);
  // NaN has to be tested first, since `std::clamp` would hand it back unchanged. A missing value
  // becomes 0 and gives no filter, -2 is clamped to 0 with the same result, and 1.7 becomes "1".
  m = std::isnan(m) ? 1.0 : std::clamp(m, 0.0, 1.0);
  if (!(m > 0)) return "";
  // Fixed notation of the shortest round-trip digits; the smallest doubles need ~330 places.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
  if (ec != std::errc()) return "1";  // cannot happen for a value in (0, 1]
  // `std::to_chars` writes no terminating zero, so the string's length comes from `end`.
  return std::string(buf, end);
}

std::string size_filter_sql(std::optional<double> min_bbox_pct_of_largest) {
  const std::string m = size_fraction_text(min_bbox_pct_of_largest);
  if (m.empty()) return "";
  // With 0.6 and a largest face of 0.2 x 0.3 = 0.06, a detection needs an area of at least 0.036.
  // The largest face is sought among the local engine's detections that are not excluded, even
  // when the filter is applied to cloud detections. In a photo without such a face COALESCE makes
  // the limit 0, so its detections are not dropped for being small.
  return fmt::format(
      " AND fd.bbox_w * fd.bbox_h >= {} * COALESCE((SELECT MAX(fd2.bbox_w * fd2.bbox_h) FROM "
      "face_detections fd2 WHERE fd2.photo_id = fd.photo_id AND fd2.engine = 'auraface' AND "
      "fd2.excluded_from_calibration = 0), 0.0)",
      m);
}

std::vector<std::string> calibration_statements(std::optional<double> min_bbox_pct_of_largest,
                                                bool with_cloud) {
  Statements s = build_statements(size_filter_sql(min_bbox_pct_of_largest));
  // This order repeats the order of the calls in `calibration_report`; change both together. The
  // list holds 7 + 7 x 3 + 3 = 31 texts, or 37 with the cloud ones.
  std::vector<std::string> out{
      s.photos,   s.photos_with_iptc, s.detections_total, s.detections_excluded,
      s.ocr_miss, s.photo_ocr_miss,   s.photo_excluded};
  for (auto& b : s.bands) {
    out.push_back(b.detections);
    out.push_back(b.tp);
    out.push_back(b.fp);
  }
  out.insert(out.end(), {s.false_negatives, s.false_positives_no_iptc, s.aws_present});
  if (with_cloud)
    out.insert(out.end(), {s.aws_total, s.aws_excluded, s.aws_tp, s.aws_fp, s.aws_false_negatives,
                           s.aws_fp_no_iptc});
  return out;
}

Result<CalibrationReport> calibration_report(db::Connection& conn, int64_t job_id,
                                             std::optional<double> min_bbox_pct_of_largest) {
  const Statements s = build_statements(size_filter_sql(min_bbox_pct_of_largest));
  CalibrationReport r;
  r.job_id = job_id;
  r.photos = QTRY(count(conn, s.photos, job_id));
  r.photos_with_iptc = QTRY(count(conn, s.photos_with_iptc, job_id));
  r.detections_total = QTRY(count(conn, s.detections_total, job_id));
  r.detections_excluded = QTRY(count(conn, s.detections_excluded, job_id));
  r.ocr_miss_count = QTRY(count(conn, s.ocr_miss, job_id));
  r.photo_ocr_miss_count = QTRY(count(conn, s.photo_ocr_miss, job_id));
  r.photo_excluded_count = QTRY(count(conn, s.photo_excluded, job_id));
  // The index pairs each label with its statements, which works because `build_statements` adds
  // the bands in the order of `SIMILARITY_BANDS`.
  for (size_t i = 0; i < SIMILARITY_BANDS.size(); ++i) {
    CalibrationBand band{std::string(SIMILARITY_BANDS[i].label)};
    band.detections = QTRY(count(conn, s.bands[i].detections, job_id));
    band.tp = QTRY(count(conn, s.bands[i].tp, job_id));
    band.fp = QTRY(count(conn, s.bands[i].fp, job_id));
    r.bands.push_back(std::move(band));
  }
  r.false_negatives = QTRY(count(conn, s.false_negatives, job_id));
  r.false_positives_no_iptc = QTRY(count(conn, s.false_positives_no_iptc, job_id));
  r.aws_present = QTRY(count(conn, s.aws_present, job_id)) != 0;
  // Without cloud detections the six cloud counts keep their initial 0, which saves running their
  // queries.
  if (r.aws_present) {
    r.aws_detections_total = QTRY(count(conn, s.aws_total, job_id));
    r.aws_detections_excluded = QTRY(count(conn, s.aws_excluded, job_id));
    r.aws_tp = QTRY(count(conn, s.aws_tp, job_id));
    r.aws_fp = QTRY(count(conn, s.aws_fp, job_id));
    r.aws_false_negatives = QTRY(count(conn, s.aws_false_negatives, job_id));
    r.aws_false_positives_no_iptc = QTRY(count(conn, s.aws_fp_no_iptc, job_id));
  }
  return r;
}

// The cloud keys are written even when those queries did not run, so a reader has to look at
// `aws_present` to tell "no cloud detections" from real zeros.
Json CalibrationReport::to_json() const {
  Json j = Json::object();
  j["job_id"] = job_id;
  j["photos"] = photos;
  j["photos_with_iptc"] = photos_with_iptc;
  j["detections_total"] = detections_total;
  j["detections_excluded"] = detections_excluded;
  Json list = Json::array();
  for (const auto& b : bands) {
    Json band = Json::object();
    band["band"] = b.band;
    band["detections"] = b.detections;
    band["tp"] = b.tp;
    band["fp"] = b.fp;
    list.push_back(std::move(band));
  }
  j["bands"] = std::move(list);
  j["false_negatives"] = false_negatives;
  j["false_positives_no_iptc"] = false_positives_no_iptc;
  j["ocr_miss_count"] = ocr_miss_count;
  j["photo_ocr_miss_count"] = photo_ocr_miss_count;
  j["photo_excluded_count"] = photo_excluded_count;
  j["aws_present"] = aws_present;
  j["aws_detections_total"] = aws_detections_total;
  j["aws_detections_excluded"] = aws_detections_excluded;
  j["aws_tp"] = aws_tp;
  j["aws_fp"] = aws_fp;
  j["aws_false_negatives"] = aws_false_negatives;
  j["aws_false_positives_no_iptc"] = aws_false_positives_no_iptc;
  return j;
}

}  // namespace quillmar::processing
