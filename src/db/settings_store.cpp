/*
 * Reads and writes the settings table and turns its stored texts into typed values. Each typed
 * reader works on a raw text, and a twin taking a connection fetches that text through read_raw
 * and passes it on. With no text the reader answers its default. Text it cannot use is handled by
 * each reader's own rule: some compare exact spellings, some parse a number and clamp it.
 */
#include "db/settings_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/text.h"

namespace quillmar::db::settings {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::settings";
constexpr std::string_view kGetSql = "SELECT value FROM settings WHERE key = ?1";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Infinities are used as parsed; a NaN would fail every comparison it meets (a NaN match
// threshold sends every face to 'unmatched'), so it is refused aloud.
float threshold(const Raw& raw, std::string_view key, float fallback) {
  if (!raw) return fallback;
  // Text that does not parse takes the fallback silently; only a parsed NaN goes on to the
  // warning.
  const float value = parse_f32(*raw).value_or(fallback);
  if (!std::isnan(value)) return value;
  LOG_WARN(kTarget, "setting {} holds \"{}\", which is not a number: using {}", key, *raw,
           fallback);
  return fallback;
}

// Detection-job switches: on when missing; otherwise on only for "1" or any-case "true".
bool job_switch(const Raw& raw) {
  return !raw || is_truthy_switch(*raw);
}

}  // namespace

// ---- parsing rules ----

std::optional<float> parse_f32(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const float sign = negative ? -1.0f : 1.0f;
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return sign * std::numeric_limits<float>::infinity();
  if (ascii_iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // digits [. digits] [e [sign] digits], with at least one mantissa digit.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = i;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
      // Digits past the cap are still consumed but no longer added, so the exponent stays below
      // ten million and cannot overflow.
      if (exponent < 1'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i, ++exp_digits;
    }
    // from_chars would read "1e" as 1 and stop at the letter; here the whole text is refused.
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  std::string plain(body);  // from_chars takes no leading "+"
  float value = 0;
  auto [end, ec] =
      std::from_chars(plain.data(), plain.data() + plain.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by where the first significant digit sits.
    long long magnitude = exponent;
    size_t first = body.find_first_not_of("0.");
    // A mantissa of zeros alone is zero whatever its exponent: in "0e999" the first other
    // character is the e, at mantissa_end.
    if (first == std::string_view::npos || first >= mantissa_end) return sign * 0.0f;
    size_t point = body.find('.');
    if (point == std::string_view::npos || point > mantissa_end) point = mantissa_end;
    // Adds the decimal places between the first significant digit and the point. For "123e40" that
    // is 40 + 3 = 43, an infinity; for "0.001e-50" it is -50 - 2 = -52, a zero.
    magnitude += first < point ? static_cast<long long>(point - first)
                               : -static_cast<long long>(first - point - 1);
    return magnitude > 0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0f;
  }
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value cannot pass max or wrap. With max 255 and value 25, a 5
    // gives (255 - 5) / 10 = 25 and is taken, while a 6 gives 24 and is refused. max must be at
    // least 9, or the subtraction itself could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_truthy_switch(std::string_view text) {
  return text == "1" || ascii_iequals(text, "true");
}

// ---- raw access ----

Result<std::vector<SettingRow>> list(Connection& conn) {
  return conn.query_all("SELECT key, value FROM settings ORDER BY key", [](Statement& s) {
    return SettingRow{s.text(0), s.opt_text(1)};
  });
}

Result<std::optional<std::string>> get(Connection& conn, std::string_view key) {
  auto row = QTRY(conn.query_optional(
      kGetSql, [](Statement& s) { return s.opt_text(0); }, key));
  // No row and a row holding NULL both come out as an empty optional; list is where they can be
  // told apart.
  if (!row) return std::optional<std::string>{};
  return std::move(*row);
}

Status set(Connection& conn, std::string_view key, std::optional<std::string_view> value) {
  // One statement adds or overwrites, so no look-up is needed first and no other writer can come
  // between.
  QTRY_VOID(
      conn.exec_params("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                       key, value));
  return {};
}

Raw read_raw(Connection& conn, std::string_view key) {
  auto value = get(conn, key);
  // A failed read counts as a missing key, so the typed readers carry on with their defaults.
  if (!value) return std::nullopt;
  return std::move(*value);
}

// ---- typed readers ----

float match_threshold(const Raw& raw) {
  return threshold(raw, kMatchThreshold, 0.25f);
}
float auto_stamp_threshold(const Raw& raw) {
  return threshold(raw, kAutoStampThreshold, 0.45f);
}
float detection_quality_threshold(const Raw& raw) {
  return threshold(raw, kDetectionQualityThreshold, 0.7f);
}
float focus_score_threshold(const Raw& raw) {
  return threshold(raw, kFocusScoreThreshold, 0.0f);
}
float min_bbox_pct_of_largest(const Raw& raw) {
  // The clamp takes infinities to 0 or 1; a NaN would pass through it, but threshold has already
  // replaced it.
  return std::clamp(threshold(raw, kMinBboxPctOfLargest, 0.0f), 0.0f, 1.0f);
}

bool disable_jersey_ocr_boost_for_jobs(const Raw& raw) {
  return job_switch(raw);
}
bool disable_team_color_boost_for_jobs(const Raw& raw) {
  return job_switch(raw);
}
bool disable_color_region_model_for_jobs(const Raw& raw) {
  return job_switch(raw);
}

bool references_v2_enabled(const Raw& raw) {
  // On unless one of three exact spellings turns it off, so "False" and an empty text leave it on.
  return !raw || !(*raw == "0" || *raw == "off" || *raw == "false");
}

MatchScope match_scope(const Raw& raw) {
  return raw && *raw == "global" ? MatchScope::Global : MatchScope::Job;
}

std::string inference_mode(const Raw& raw) {
  return raw ? *raw : std::string("auto");
}

bool catalog_sync_enabled(const Raw& raw) {
  // Stricter than is_truthy_switch: "1" and "TRUE" leave it off.
  return raw && *raw == "true";
}

uint32_t catalog_preview_dim(const Raw& raw) {
  uint64_t dim = 2048;
  // Out of range and unreadable differ: "512" becomes 1024 and "8000" becomes 4096, while "abc" or
  // a number beyond 32 bits takes 2048.
  if (raw) dim = parse_unsigned(*raw, std::numeric_limits<uint32_t>::max()).value_or(2048);
  return static_cast<uint32_t>(std::clamp<uint64_t>(dim, 1024, 4096));
}

uint8_t catalog_preview_quality(const Raw& raw) {
  uint64_t quality = 80;
  // "100" is clamped to 95, but "300" does not fit eight bits, fails to parse and gives 80.
  if (raw) quality = parse_unsigned(*raw, std::numeric_limits<uint8_t>::max()).value_or(80);
  return static_cast<uint8_t>(std::clamp<uint64_t>(quality, 60, 95));
}

// Defines the connection overload of a reader; the inner call passes a Raw and so picks the
// overload above instead of calling itself. Each call runs its own query.
#define QUILLMAR_SETTING_FROM_CONN(type, name, key) \
  type name(Connection& conn) {                     \
    return name(read_raw(conn, key));               \
  }

QUILLMAR_SETTING_FROM_CONN(float, match_threshold, kMatchThreshold)
QUILLMAR_SETTING_FROM_CONN(float, auto_stamp_threshold, kAutoStampThreshold)
QUILLMAR_SETTING_FROM_CONN(float, detection_quality_threshold, kDetectionQualityThreshold)
QUILLMAR_SETTING_FROM_CONN(float, focus_score_threshold, kFocusScoreThreshold)
QUILLMAR_SETTING_FROM_CONN(float, min_bbox_pct_of_largest, kMinBboxPctOfLargest)
QUILLMAR_SETTING_FROM_CONN(bool, disable_jersey_ocr_boost_for_jobs, kDisableJerseyOcrBoostForJobs)
QUILLMAR_SETTING_FROM_CONN(bool, disable_team_color_boost_for_jobs, kDisableTeamColorBoostForJobs)
QUILLMAR_SETTING_FROM_CONN(bool, disable_color_region_model_for_jobs,
                           kDisableColorRegionModelForJobs)
QUILLMAR_SETTING_FROM_CONN(bool, references_v2_enabled, kReferencesV2Enabled)
QUILLMAR_SETTING_FROM_CONN(MatchScope, match_scope, kMatchScope)
QUILLMAR_SETTING_FROM_CONN(std::string, inference_mode, kInferenceMode)
QUILLMAR_SETTING_FROM_CONN(bool, catalog_sync_enabled, kCatalogSyncEnabled)
QUILLMAR_SETTING_FROM_CONN(uint32_t, catalog_preview_dim, kCatalogPreviewDim)
QUILLMAR_SETTING_FROM_CONN(uint8_t, catalog_preview_quality, kCatalogPreviewQuality)

#undef QUILLMAR_SETTING_FROM_CONN

}  // namespace quillmar::db::settings
