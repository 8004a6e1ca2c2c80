/*
 * Checks how the stored text of a setting becomes a typed value, and how settings are listed, read
 * and written through the command table. The first two tests need no database: they feed raw texts
 * from tables through read_as_text, which turns each reader's result back into text so that
 * floats, integers, flags and enums can share one comparison. The later tests each build their own
 * TestDb, so rows written by one are not expected by another. Command tests go through call, which
 * looks the command up by name and runs its body with JSON arguments. The threshold test also
 * changes process-wide logging and has to set it back before it ends.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <mutex>

#include "commands/dispatch.h"
#include "core/log.h"
#include "db/settings_store.h"
#include "support/test_db.h"

namespace quillmar::db::settings {

using namespace quillmar::commands;
namespace {

using testing::TestDb;

// What each reader makes of a stored text (none = missing or NULL).
struct ReaderCase {
  // Has to be one of the names read_as_text compares against; it also labels the row in a failure
  // message.
  const char* reader;
  Raw raw;
  std::string expected;  // the value as the table writes it
};

// Six significant digits from %g hide float rounding: 0.65f is not exactly 0.65 as a double, yet
// prints as "0.65". NaN and infinity are spelled out by hand because printf's own spelling of them
// can differ between platforms, for instance in the sign of a NaN.
std::string show(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// Picks the reader by comparing names one after another. A name that matches none yields "unknown
// reader", a text no table expects, so a misspelled row fails instead of passing unnoticed. A new
// reader needs a branch here before a table can use it.
std::string read_as_text(const std::string& reader, const Raw& raw) {
  if (reader == "match_threshold") return show(match_threshold(raw));
  if (reader == "auto_stamp_threshold") return show(auto_stamp_threshold(raw));
  if (reader == "detection_quality_threshold") return show(detection_quality_threshold(raw));
  if (reader == "focus_score_threshold") return show(focus_score_threshold(raw));
  if (reader == "min_bbox_pct_of_largest") return show(min_bbox_pct_of_largest(raw));
  if (reader == "disable_jersey_ocr_boost_for_jobs")
    return disable_jersey_ocr_boost_for_jobs(raw) ? "on" : "off";
  if (reader == "disable_team_color_boost_for_jobs")
    return disable_team_color_boost_for_jobs(raw) ? "on" : "off";
  if (reader == "disable_color_region_model_for_jobs")
    return disable_color_region_model_for_jobs(raw) ? "on" : "off";
  if (reader == "references_v2_enabled") return references_v2_enabled(raw) ? "on" : "off";
  // Every scope other than Global is shown as "job", so a further enum value would need its own
  // text here.
  if (reader == "match_scope") return match_scope(raw) == MatchScope::Global ? "global" : "job";
  if (reader == "inference_mode") return inference_mode(raw);
  if (reader == "catalog_sync_enabled") return catalog_sync_enabled(raw) ? "on" : "off";
  if (reader == "catalog_preview_dim") return std::to_string(catalog_preview_dim(raw));
  if (reader == "catalog_preview_quality") return std::to_string(catalog_preview_quality(raw));
  return "unknown reader";
}

TEST(SettingsReaders, TurnRawTextIntoValues) {
  const std::optional<std::string> none;
  // The rows pin where each reader draws its line. Numbers must parse as a whole: "1e" and
  // "1600px" give the default. Out-of-range numbers are clamped if they still fit the parsed type:
  // a dimension of 4294967295 becomes 4096, while 4294967296 no longer fits 32 bits and gives
  // 2048; likewise quality 255 becomes 95 but 300 gives 80. Flags differ in strictness: the
  // disable_ readers accept "TRUE" and "1" as on, catalog_sync_enabled refuses both, and
  // references_v2_enabled stays on for "False" but goes off for "false".
  const ReaderCase cases[] = {
      {"match_threshold", "0.65", "0.65"},
      {"match_threshold", none, "0.25"},
      {"match_threshold", "0,65", "0.25"},
      {"match_threshold", " 0.65", "0.25"},
      {"match_threshold", "0.65 ", "0.25"},
      {"match_threshold", "", "0.25"},
      {"match_threshold", "+.5", "0.5"},
      {"match_threshold", "1.", "1"},
      {"match_threshold", "2e-1", "0.2"},
      {"match_threshold", "1e", "0.25"},
      {"match_threshold", "0x1p3", "0.25"},
      {"match_threshold", "-1.5", "-1.5"},
      {"match_threshold", "INF", "inf"},
      {"match_threshold", "-NaN", "0.25"},
      {"match_threshold", "1e400", "inf"},
      {"match_threshold", "-1e400", "-inf"},
      {"match_threshold", "1e-400", "0"},
      {"auto_stamp_threshold", none, "0.45"},
      {"auto_stamp_threshold", "abc", "0.45"},
      {"detection_quality_threshold", none, "0.7"},
      {"detection_quality_threshold", "0.70", "0.7"},
      {"focus_score_threshold", none, "0"},
      {"focus_score_threshold", "12.5", "12.5"},
      {"min_bbox_pct_of_largest", none, "0"},
      {"min_bbox_pct_of_largest", "0.6", "0.6"},
      {"min_bbox_pct_of_largest", "1.5", "1"},
      {"min_bbox_pct_of_largest", "-0.2", "0"},
      {"disable_jersey_ocr_boost_for_jobs", none, "on"},
      {"disable_jersey_ocr_boost_for_jobs", "TRUE", "on"},
      {"disable_jersey_ocr_boost_for_jobs", "1", "on"},
      {"disable_jersey_ocr_boost_for_jobs", "yes", "off"},
      {"disable_jersey_ocr_boost_for_jobs", "false", "off"},
      {"disable_team_color_boost_for_jobs", none, "on"},
      {"disable_team_color_boost_for_jobs", "tRuE", "on"},
      {"disable_team_color_boost_for_jobs", "0", "off"},
      {"disable_color_region_model_for_jobs", none, "on"},
      {"disable_color_region_model_for_jobs", " true", "off"},
      {"references_v2_enabled", none, "on"},
      {"references_v2_enabled", "False", "on"},
      {"references_v2_enabled", "false", "off"},
      {"references_v2_enabled", "off", "off"},
      {"references_v2_enabled", "0", "off"},
      {"references_v2_enabled", "", "on"},
      {"match_scope", none, "job"},
      {"match_scope", "global", "global"},
      {"match_scope", "Global", "job"},
      {"inference_mode", none, "auto"},
      {"inference_mode", "cpu", "cpu"},
      {"catalog_sync_enabled", none, "off"},
      {"catalog_sync_enabled", "true", "on"},
      {"catalog_sync_enabled", "True", "off"},
      {"catalog_sync_enabled", "1", "off"},
      {"catalog_sync_enabled", "true ", "off"},
      {"catalog_preview_dim", none, "2048"},
      {"catalog_preview_dim", "2560", "2560"},
      {"catalog_preview_dim", "+3072", "3072"},
      {"catalog_preview_dim", "800", "1024"},
      {"catalog_preview_dim", "5000", "4096"},
      {"catalog_preview_dim", "-2000", "2048"},
      {"catalog_preview_dim", "1600px", "2048"},
      {"catalog_preview_dim", "4294967296", "2048"},
      {"catalog_preview_dim", "4294967295", "4096"},
      {"catalog_preview_quality", none, "80"},
      {"catalog_preview_quality", "85", "85"},
      {"catalog_preview_quality", "50", "60"},
      {"catalog_preview_quality", "100", "95"},
      {"catalog_preview_quality", "255", "95"},
      {"catalog_preview_quality", "300", "80"},
      {"catalog_preview_quality", "+", "80"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
  // row.
  for (const auto& c : cases)
    EXPECT_EQ(read_as_text(c.reader, c.raw), c.expected)
        << c.reader << " of " << (c.raw ? "\"" + *c.raw + "\"" : "none");
}

// The threshold rule, for every threshold reader: a NaN is refused with a warn line naming the
// key and takes the reader's default; infinities are used as parsed (then clamped where the
// reader clamps); blanks around a number make it unparsable.
TEST(SettingsReaders, ThresholdsRefuseNanAndKeepInfinities) {
  // The sink below holds this mutex and the vector by reference, so it must be removed before the
  // test returns.
  std::mutex mutex;
  std::vector<std::string> warnings;
  log::init("info", "never");
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex);
    // Other levels and targets are dropped, because the final check compares the whole list of
    // warnings exactly.
    if (level == log::Level::Warn && target == "quillmar_desktop_lib::settings")
      warnings.emplace_back(message);
  });
  // Of these seven texts only "nan" is expected to warn. The missing, empty and padded ones fall
  // back to the default silently, and "1e400" overflows to infinity, which is accepted.
  const Raw texts[] = {std::nullopt, "nan", "inf", "-inf", "1e400", "", " 0.5 "};
  struct Row {
    const char* reader;
    // Sized from `texts`, so an entry too many does not compile. An entry too few does compile and
    // leaves a null pointer, so a new text needs a new value in every row.
    std::array<const char*, std::size(texts)> expected;  // in the order of `texts`
  };
  // The last row differs because that reader clamps to 0 through 1: "inf" becomes 1 and "-inf"
  // becomes 0, where the others pass infinities through.
  const Row rows[] = {
      {"match_threshold", {"0.25", "0.25", "inf", "-inf", "inf", "0.25", "0.25"}},
      {"auto_stamp_threshold", {"0.45", "0.45", "inf", "-inf", "inf", "0.45", "0.45"}},
      {"detection_quality_threshold", {"0.7", "0.7", "inf", "-inf", "inf", "0.7", "0.7"}},
      {"focus_score_threshold", {"0", "0", "inf", "-inf", "inf", "0", "0"}},
      {"min_bbox_pct_of_largest", {"0", "0", "1", "0", "1", "0", "0"}},
  };
  // Readers form the outer loop, so the warnings arrive in row order, which is the order the
  // expected list below relies on.
  for (const Row& row : rows)
    for (size_t i = 0; i < std::size(texts); ++i)
      EXPECT_EQ(read_as_text(row.reader, texts[i]), row.expected[i])
          << row.reader << " of " << (texts[i] ? "\"" + *texts[i] + "\"" : "none");
  // Detaches the lambda while the locals it refers to are still alive; a later log line would
  // otherwise reach dead objects.
  log::set_sink(nullptr);
  log::init("warn", "never");
  // Five readers with one "nan" each make five lines. Exact equality also proves that the other
  // six texts logged no warning from this target.
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          R"(setting match_threshold holds "nan", which is not a number: using 0.25)",
          R"(setting auto_stamp_threshold holds "nan", which is not a number: using 0.45)",
          R"(setting detection_quality_threshold holds "nan", which is not a number: using 0.7)",
          R"(setting focus_score_threshold holds "nan", which is not a number: using 0)",
          R"(setting min_bbox_pct_of_largest holds "nan", which is not a number: using 0)",
      }));
}

// Tells a seeded value from a reader's default: a new database holds 0.65 for match_threshold,
// while the reader alone would answer 0.25.
TEST(SettingsReaders, ReadTheirRowsAndDefaultWhenMissing) {
  TestDb db;
  auto w = db.pool().writer();
  EXPECT_FLOAT_EQ(match_threshold(*w), 0.65f);
  EXPECT_FLOAT_EQ(min_bbox_pct_of_largest(*w), 0.6f);
  EXPECT_EQ(catalog_preview_dim(*w), 2048u);
  EXPECT_FALSE(catalog_sync_enabled(*w));
  ASSERT_TRUE(set(*w, kCatalogSyncEnabled, "true"));
  // Storing no value brings the reader's default back, so the same call that gave 0.65 above gives
  // 0.25 below.
  ASSERT_TRUE(set(*w, kMatchThreshold, std::nullopt));
  EXPECT_TRUE(catalog_sync_enabled(*w));
  EXPECT_FLOAT_EQ(match_threshold(*w), 0.25f);
}

// Ties the seeded rows to the constants in the code: changing one without the other fails here.
TEST(SettingsStore, SeedsMatchTheBuiltInValues) {
  TestDb db;
  auto w = db.pool().writer();
  EXPECT_EQ(read_raw(*w, kDefaultStampTemplates), std::string(kDefaultStampTemplatesJson));
  EXPECT_EQ(read_raw(*w, kVpsBaseUrl), std::string(kDefaultVpsBaseUrl));
}

// ---- the three commands, called as the dispatcher calls them ----

Result<Json> call(TestDb& db, std::string_view name, Json args) {
  const CommandEntry* entry = find_command(name);
  // An unregistered name, or an entry without a body, becomes an ordinary error result instead of
  // a call through something null.
  if (!entry || !entry->body) return fail("not wired");
  commands::CommandContext ctx(name, std::move(args), db.app());
  return entry->body(ctx);
}

// Follows one database through a series of writes, so the steps depend on their order: the final
// count and positions include every key set before them.
TEST(SettingsCommands, ListGetAndSetRoundTrip) {
  TestDb db;
  auto listed = call(db, "settings_list", Json::object());
  ASSERT_TRUE(listed) << listed.error().chain();
  std::vector<std::string> keys;
  for (auto& row : *listed) keys.push_back(row["key"].get<std::string>());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "auto_stamp_threshold", "candidate_noise_floor", "default_stamp_templates",
                "detect_status", "detection_quality_threshold", "inference_mode", "match_threshold",
                "min_bbox_pct_of_largest", "vps_api_key", "vps_base_url"}));
  // The command hands out the stored text as a JSON string, not the number a threshold reader
  // would make of it.
  EXPECT_EQ((*listed)[0].dump(), R"({"key":"auto_stamp_threshold","value":"0.85"})");

  // Asking for a key that has no row is not an error; it answers null.
  EXPECT_EQ(call(db, "settings_get", Json{{"key", "never_written"}})->dump(), "null");
  EXPECT_EQ(call(db, "settings_get", Json{{"key", "vps_api_key"}})->dump(), R"("")");

  EXPECT_EQ(call(db, "settings_set", Json{{"key", "Theme"}, {"value", "dark"}})->dump(), "null");
  EXPECT_EQ(call(db, "settings_set", Json{{"key", "theme"}})->dump(), "null");  // missing = null
  EXPECT_EQ(call(db, "settings_set", Json{{"key", ""}, {"value", ""}})->dump(), "null");
  // A stored null reads the same as a missing key here; only the list further down shows that the
  // row exists. "Theme" is a separate key and keeps its own value.
  EXPECT_EQ(call(db, "settings_get", Json{{"key", "theme"}})->dump(), "null");
  EXPECT_EQ(call(db, "settings_get", Json{{"key", "Theme"}})->dump(), R"("dark")");
  // Setting an existing key replaces its value and adds no row, which the count below depends on.
  ASSERT_TRUE(call(db, "settings_set", Json{{"key", "Theme"}, {"value", "light"}}));
  EXPECT_EQ(call(db, "settings_get", Json{{"key", "Theme"}})->dump(), R"("light")");

  listed = call(db, "settings_list", Json::object());
  ASSERT_TRUE(listed);
  // Ten seeded rows plus "Theme", "theme" and the empty key make 13.
  ASSERT_EQ(listed->size(), 13u);
  // Byte order: "" first, upper case before lower case.
  EXPECT_EQ((*listed)[0].dump(), R"({"key":"","value":""})");
  EXPECT_EQ((*listed)[1].dump(), R"({"key":"Theme","value":"light"})");
  EXPECT_EQ(listed->back().dump(), R"({"key":"vps_base_url","value":"https://api.harrowick.com"})");
  // Lower-case "theme" sorts just before the two vps_ keys, which puts it third from the end, at
  // index 10 of 13.
  EXPECT_EQ((*listed)[listed->size() - 3].dump(), R"({"key":"theme","value":null})");
}

// Covers both ways an argument can be wrong, absent and of the wrong type, and pins the full
// outermost message, which names the argument and the command.
TEST(SettingsCommands, BadArgumentsFailBeforeAnyWrite) {
  TestDb db;
  auto missing = call(db, "settings_get", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(),
            "invalid args `key` for command `settings_get`: command settings_get missing "
            "required key key");
  // The integer 5 is refused rather than turned into the text "5".
  auto number = call(db, "settings_set", Json{{"key", "k"}, {"value", 5}});
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().outermost(),
            "invalid args `value` for command `settings_set`: invalid type: integer `5`, "
            "expected a string");
  // Reads the key back to show that the refused call stored no text under it.
  EXPECT_EQ(call(db, "settings_get", Json{{"key", "k"}})->dump(), "null");
}

}  // namespace
}  // namespace quillmar::db::settings
