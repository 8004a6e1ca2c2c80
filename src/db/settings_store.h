#pragma once
// The `settings` key/value table: raw access for the settings commands, and one typed reader
// per key with that key's own default, spelling rules and clamp. Readers never fail: a row that
// is missing, NULL, unreadable or unparsable gives the key's default; a threshold stored as NaN
// gives its default with a warn line, infinities are used as parsed. Nothing is cached; every
// call runs its query on the connection it is given (the writer, held by the caller):
//
//   auto w = pool.writer();
//   float threshold = db::settings::match_threshold(*w);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db::settings {

// Keys.
inline constexpr std::string_view kDefaultStampTemplates = "default_stamp_templates";
inline constexpr std::string_view kMatchThreshold = "match_threshold";
inline constexpr std::string_view kAutoStampThreshold = "auto_stamp_threshold";
inline constexpr std::string_view kVpsBaseUrl = "vps_base_url";
inline constexpr std::string_view kVpsApiKey = "vps_api_key";
inline constexpr std::string_view kDetectionQualityThreshold = "detection_quality_threshold";
inline constexpr std::string_view kInferenceMode = "inference_mode";
inline constexpr std::string_view kMinBboxPctOfLargest = "min_bbox_pct_of_largest";
inline constexpr std::string_view kFocusScoreThreshold = "focus_score_threshold";
inline constexpr std::string_view kMatchScope = "match_scope";
inline constexpr std::string_view kDisableJerseyOcrBoostForJobs =
    "disable_jersey_ocr_boost_for_jobs";
inline constexpr std::string_view kDisableTeamColorBoostForJobs =
    "disable_team_color_boost_for_jobs";
inline constexpr std::string_view kDisableColorRegionModelForJobs =
    "disable_color_region_model_for_jobs";
inline constexpr std::string_view kReferencesV2Enabled = "references_v2_enabled";
inline constexpr std::string_view kCatalogPreviewDim = "catalog_preview_dim";
inline constexpr std::string_view kCatalogPreviewQuality = "catalog_preview_quality";
inline constexpr std::string_view kCatalogSyncEnabled = "catalog_sync_enabled";
inline constexpr std::string_view kTheme = "theme";

// The seeded base URL of the maker's server (also named by the server client's messages).
inline constexpr std::string_view kDefaultVpsBaseUrl = "https://api.harrowick.com";
// The built-in stamp-template set, equal to the seed: compact JSON.
inline constexpr std::string_view kDefaultStampTemplatesJson =
    R"({"version":1,"joiner":"; ","fields":[)"
    R"({"target":"UserComment","template":"{event_id}","enabled":true},)"
    R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
    R"({"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},)"
    R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})";

struct SettingRow {
  std::string key;
  std::optional<std::string> value;  // NULL stays distinct from ""
};

// ---- raw access (errors are SQLite's) ----

// Every row, ordered by key in byte order.
Result<std::vector<SettingRow>> list(Connection& conn);
// The stored value; none when no row has the key or its value is NULL.
Result<std::optional<std::string>> get(Connection& conn, std::string_view key);
// Inserts the row or replaces its value; none stores NULL.
Status set(Connection& conn, std::string_view key, std::optional<std::string_view> value);

// The stored text, or none when the row is missing, NULL or cannot be read.
using Raw = std::optional<std::string>;
Raw read_raw(Connection& conn, std::string_view key);

// ---- typed readers: from the raw text (pure), and straight from the connection ----

enum class MatchScope { Job, Global };

float match_threshold(const Raw& raw);                     // 0.25
float auto_stamp_threshold(const Raw& raw);                // 0.45
float detection_quality_threshold(const Raw& raw);         // 0.7
float focus_score_threshold(const Raw& raw);               // 0
float min_bbox_pct_of_largest(const Raw& raw);             // 0 (filter off), clamped to 0..1
bool disable_jersey_ocr_boost_for_jobs(const Raw& raw);    // on unless stored otherwise
bool disable_team_color_boost_for_jobs(const Raw& raw);    // on unless stored otherwise
bool disable_color_region_model_for_jobs(const Raw& raw);  // on unless stored otherwise
bool references_v2_enabled(const Raw& raw);                // off only for "0", "off", "false"
MatchScope match_scope(const Raw& raw);                    // Global only for "global"
std::string inference_mode(const Raw& raw);                // "auto"
bool catalog_sync_enabled(const Raw& raw);                 // on only for "true"
uint32_t catalog_preview_dim(const Raw& raw);              // 2048, clamped to 1024..4096
uint8_t catalog_preview_quality(const Raw& raw);           // 80, clamped to 60..95

float match_threshold(Connection& conn);
float auto_stamp_threshold(Connection& conn);
float detection_quality_threshold(Connection& conn);
float focus_score_threshold(Connection& conn);
float min_bbox_pct_of_largest(Connection& conn);
bool disable_jersey_ocr_boost_for_jobs(Connection& conn);
bool disable_team_color_boost_for_jobs(Connection& conn);
bool disable_color_region_model_for_jobs(Connection& conn);
bool references_v2_enabled(Connection& conn);
MatchScope match_scope(Connection& conn);
std::string inference_mode(Connection& conn);
bool catalog_sync_enabled(Connection& conn);
uint32_t catalog_preview_dim(Connection& conn);
uint8_t catalog_preview_quality(Connection& conn);

// ---- the parsing rules the readers share ----

// The whole text as a 32-bit float: optional sign, decimal digits with an optional point and
// exponent, or inf/infinity/nan in any case; no blanks. Out-of-range values become ±inf or 0.
std::optional<float> parse_f32(std::string_view text);
// The whole text as an unsigned decimal integer with an optional leading "+", within `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);
// "1", or "true" in any case.
bool is_truthy_switch(std::string_view text);

}  // namespace quillmar::db::settings
