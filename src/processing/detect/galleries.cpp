/*
 * Loads what a detection run compares faces against, and turns stored colour samples into a few
 * clusters per category. The public gallery loaders share load_gallery, which picks one of four
 * statements by scope and alternates, then decodes the embeddings. Colour data passes through
 * load_learned_color_clusters, which groups similar samples, and build_category_color_map, which
 * adds the kit colours. Nothing is cached here, so each call reads the database again.
 */
#include "processing/detect/galleries.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"
#include "db/settings_store.h"
#include "face/cosine.h"

namespace quillmar::processing {

namespace {

// COALESCE matters for NULLs: a NULL is_staff counts as non-staff, and a NULL path as an ordinary
// reference. Without it the comparison would yield NULL and drop the row.
constexpr const char* kGlobal =
    "SELECT fe.id, fe.subject_id, fe.embedding FROM face_embeddings fe JOIN subjects s ON s.id = "
    "fe.subject_id WHERE COALESCE(s.is_staff, 0) = 0 AND fe.model_version = ?1 AND "
    "COALESCE(fe.source_image_path, '') NOT LIKE 'alternate:%'";
// Alternates are kept and flagged in a fourth column instead of being filtered out.
constexpr const char* kGlobalAlternates =
    "SELECT fe.id, fe.subject_id, fe.embedding, CASE WHEN COALESCE(fe.source_image_path, '') LIKE "
    "'alternate:%' THEN 1 ELSE 0 END FROM face_embeddings fe JOIN subjects s ON s.id = "
    "fe.subject_id WHERE COALESCE(s.is_staff, 0) = 0 AND fe.model_version = ?1";
// The job id is ?1 here and the model version moves to ?2, so load_gallery binds them in a
// different order than for the global statements.
constexpr const char* kJob =
    "SELECT fe.id, fe.subject_id, fe.embedding FROM face_embeddings fe JOIN subjects s ON s.id = "
    "fe.subject_id JOIN job_assignments ja ON ja.subject_id = s.id WHERE ja.job_id = ?1 AND "
    "COALESCE(s.is_staff, 0) = 0 AND fe.model_version = ?2 AND COALESCE(fe.source_image_path, '') "
    "NOT LIKE 'alternate:%'";
constexpr const char* kJobAlternates =
    "SELECT fe.id, fe.subject_id, fe.embedding, CASE WHEN COALESCE(fe.source_image_path, '') LIKE "
    "'alternate:%' THEN 1 ELSE 0 END FROM face_embeddings fe JOIN subjects s ON s.id = "
    "fe.subject_id JOIN job_assignments ja ON ja.subject_id = s.id WHERE ja.job_id = ?1 AND "
    "COALESCE(s.is_staff, 0) = 0 AND fe.model_version = ?2";

// Holds a row with its embedding still encoded, so decoding starts after the query has finished.
struct RawRow {
  int64_t id, subject_id;
  db::Blob blob;
  bool alternate;
};

Result<std::vector<GalleryRow>> load_gallery(db::Connection& conn, const std::string& scope,
                                             int64_t job_id, const std::string& model_version,
                                             bool alternates) {
  auto read = [alternates](db::Statement& s) {
    // Column 3 exists only in the alternates statements; the short-circuit keeps the others from
    // reading it.
    return RawRow{s.int64(0), s.int64(1), s.blob(2), alternates && s.int64(3) != 0};
  };
  std::vector<RawRow> raw;
  // Any scope other than "global" falls to the job statements; resolve_match_scope yields just
  // these two values.
  if (scope == "global")
    raw = QTRY(conn.query_all(alternates ? kGlobalAlternates : kGlobal, read, model_version));
  else
    raw = QTRY(conn.query_all(alternates ? kJobAlternates : kJob, read, job_id, model_version));
  std::vector<GalleryRow> rows;
  rows.reserve(raw.size());
  for (auto& r : raw) {
    auto embedding = face::decode_embedding_blob(std::span<const uint8_t>(r.blob));
    // Stops at the first bad embedding, and the error carries both ids so the row can be found.
    if (!embedding)
      return tl::unexpected(face::corrupt_embedding_error(r.id, r.subject_id, embedding.error()));
    GalleryRow row;
    row.embedding_id = r.id;
    row.subject_id = r.subject_id;
    row.embedding = std::move(*embedding);
    row.is_alternate = r.alternate;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds the list for an IN clause, for example "?,?,?" for 3. Zero gives an empty string, which
// the callers avoid by returning early.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

struct Channels {
  int r, g, b;
};
// Splits a packed 0xRRGGBB value: 0x1e90ff gives 30, 144, 255.
Channels channels(int64_t c) {
  return {int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)};
}

// Rounds half away from zero and limits to 0..255.
int64_t channel_byte(float v) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is caught
  // first.
  if (std::isnan(v)) return 0;
  return int64_t(std::clamp(std::round(v), 0.0f, 255.0f));
}

// A running mean colour with its sample count. The channels stay float so that repeated merges do
// not add up rounding errors; rgb() rounds only when read.
struct Cluster {
  int64_t count;
  float r, g, b;
  int64_t rgb() const { return (channel_byte(r) << 16) | (channel_byte(g) << 8) | channel_byte(b); }
};

}  // namespace

std::string resolve_match_scope(const Result<std::optional<std::string>>& stored) {
  const db::settings::Raw raw = stored ? *stored : std::nullopt;
  return db::settings::match_scope(raw) == db::settings::MatchScope::Global ? "global" : "job";
}

Result<std::vector<GalleryEntry>> load_reference_gallery(db::Connection& conn,
                                                         const std::string& scope, int64_t job_id,
                                                         const std::string& model_version) {
  return entries_of(QTRY(load_gallery(conn, scope, job_id, model_version, false)));
}

Result<std::vector<GalleryRow>> load_reference_gallery_with_alternates(
    db::Connection& conn, const std::string& scope, int64_t job_id,
    const std::string& model_version) {
  return load_gallery(conn, scope, job_id, model_version, true);
}

std::vector<GalleryEntry> entries_of(const std::vector<GalleryRow>& rows) {
  // Constructs each entry from the base part of a row, dropping is_alternate and copying the
  // embedding. Order and length stay the same.
  return {rows.begin(), rows.end()};
}

std::vector<GalleryEntry> non_alternate_entries_of(const std::vector<GalleryRow>& rows) {
  std::vector<GalleryEntry> out;
  for (const auto& r : rows)
    if (!r.is_alternate) out.push_back(r);
  return out;
}

Result<JerseyNumberMap> load_jersey_numbers(db::Connection& conn, const std::string& scope,
                                            int64_t job_id) {
  auto read = [](db::Statement& s) { return std::pair{s.int64(0), s.text(1)}; };
  std::vector<std::pair<int64_t, std::string>> rows;
  if (scope == "global")
    rows = QTRY(
        conn.query_all("SELECT id, jersey_number FROM subjects WHERE jersey_number IS NOT NULL AND "
                       "jersey_number <> ''",
                       read));
  else
    rows = QTRY(conn.query_all(
        "SELECT s.id, s.jersey_number FROM subjects s JOIN job_assignments ja ON ja.subject_id = "
        "s.id WHERE ja.job_id = ?1 AND s.jersey_number IS NOT NULL AND s.jersey_number <> ''",
        read, job_id));
  // If a subject occurs twice in the rows, the map keeps the first number read.
  return JerseyNumberMap(rows.begin(), rows.end());
}

// Deletes only this job's rows. detect_job calls it only with references_v2 on, so a run without
// it leaves earlier entries in place.
Status clear_shadow_log(db::Connection& conn, int64_t job_id) {
  QTRY(conn.exec_params("DELETE FROM match_shadow_log WHERE job_id = ?1", job_id));
  return {};
}

// Subjects without a category are absent from the result, so callers must treat a missing key as
// "no category".
Result<SubjectCategoryMap> load_subject_categories(db::Connection& conn,
                                                   const std::vector<int64_t>& subject_ids) {
  SubjectCategoryMap out;
  if (subject_ids.empty()) return out;
  auto st = QTRY(conn.prepare("SELECT id, category_id FROM subjects WHERE id IN (" +
                              placeholders(subject_ids.size()) + ") AND category_id IS NOT NULL"));
  // SQLite parameters count from 1, hence i + 1.
  for (size_t i = 0; i < subject_ids.size(); ++i) st.bind(int(i + 1), subject_ids[i]);
  while (QTRY(st.step())) out[st.int64(0)] = st.int64(1);
  return out;
}

Result<LearnedClusterMap> load_learned_color_clusters(db::Connection& conn,
                                                      const std::vector<int64_t>& category_ids) {
  LearnedClusterMap out;
  if (category_ids.empty()) return out;
  // Counts identical colours from the last 365 days. The sum of the channels drops near-white:
  // 0xf0f0f0 gives 720 and is left out, 0xe0e0e0 gives 672 and stays, as does pure yellow with
  // 510.
  auto st = QTRY(conn.prepare(
      "SELECT category_id, color_rgb, COUNT(*) AS sample_count FROM category_color_samples WHERE "
      "sampled_at >= datetime('now', '-365 days') AND source IN ('auto_approved', 'confirmed') AND "
      "category_id IN (" +
      placeholders(category_ids.size()) +
      ") AND ((color_rgb / 65536) + ((color_rgb / 256) % 256) + (color_rgb % 256)) <= 700 GROUP "
      "BY category_id, color_rgb ORDER BY category_id, sample_count DESC"));
  for (size_t i = 0; i < category_ids.size(); ++i) st.bind(int(i + 1), category_ids[i]);
  std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> pairs;
  while (QTRY(st.step())) pairs[st.int64(0)].push_back({st.int64(1), st.int64(2)});

  for (auto& [category, samples] : pairs) {
    // Clustering is greedy and depends on order: the most frequent colours come first and so seed
    // the clusters that rarer shades join.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Cluster> clusters;
    for (auto [color, n] : samples) {
      const Channels c = channels(color);
      if (clusters.empty()) {
        clusters.push_back({n, float(c.r), float(c.g), float(c.b)});
        continue;
      }
      size_t nearest = 0;
      float best = std::numeric_limits<float>::infinity();
      for (size_t i = 0; i < clusters.size(); ++i) {
        // Compares with the cluster's current mean, which moves as samples join. The strict
        // comparison below keeps the earlier cluster on a tie.
        const float d = redmean_distance(color, clusters[i].rgb());
        if (d < best) best = d, nearest = i;
      }
      // A colour opens a cluster only if it is more than 80 from the nearest one and fewer than
      // four exist. At exactly 80, or once four exist, it joins the nearest however far away it
      // is.
      if (best > CLUSTER_MERGE_DISTANCE && clusters.size() < MAX_CLUSTERS_PER_CATEGORY) {
        clusters.push_back({n, float(c.r), float(c.g), float(c.b)});
        continue;
      }
      Cluster& k = clusters[nearest];
      // Weights the mean by sample counts: 10 samples with red 180 joining 30 with red 200 give
      // (1800 + 6000) / 40 = 195. The old count is needed for all three channels, so it is updated
      // last.
      const float fn = float(n), fm = float(k.count);
      k.r = (fn * float(c.r) + fm * k.r) / (fn + fm);
      k.g = (fn * float(c.g) + fm * k.g) / (fn + fm);
      k.b = (fn * float(c.b) + fm * k.b) / (fn + fm);
      k.count = n + k.count;
    }
    // Merging can change the ranking: with counts 5, 4 and 3, the third joining the second makes
    // 7, which now leads.
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const Cluster& a, const Cluster& b) { return a.count > b.count; });
    auto& list = out[category];
    for (const auto& k : clusters) list.push_back({k.rgb(), k.count});
  }
  return out;
}

CategoryColorMap build_category_color_map(const LearnedClusterMap& learned,
                                          const std::map<int64_t, std::vector<int64_t>>& kit) {
  // Kit colours are appended with full weight and not merged with similar learned ones, so a
  // category can exceed the cluster limit: four learned and two kit colours give six.
  CategoryColorMap out = learned;
  for (const auto& [category, colors] : kit) {
    auto& list = out[category];
    for (int64_t rgb : colors) list.push_back({rgb, CLUSTER_FULL_COUNT});
  }
  return out;
}

Result<std::vector<PhotoToDo>> load_photos_to_do(db::Connection& conn, int64_t job_id) {
  // The status list must match the one in detect_job's reset; a status missing from either would
  // change which photos a run covers.
  return conn.query_all(
      "SELECT id, file_path FROM job_photos WHERE job_id = ?1 AND status IN ('pending', "
      "'unmatched', 'matched', 'error') ORDER BY file_path",
      [](db::Statement& s) {
        return PhotoToDo{s.int64(0), s.text(1)};
      },
      job_id);
}

}  // namespace quillmar::processing
