/*
 * Turns the JSON records of the roster and code-set commands into their structs. Each decoder
 * starts from a struct holding its initial values, reads one field after another through a
 * RecordReader, and calls finish before giving the struct back. The first failing step returns at
 * once, so a caller never gets a half-filled record. The order of the reads is also the layout of
 * the array form, so moving a line changes what an array means even though objects decode as
 * before.
 */
#include "commands/roster/records.h"

#include <fmt/format.h>

namespace quillmar::commands {

namespace {

// An array form must carry every field, the optional ones included.
Status whole_array(const Json& v, std::string_view expected, size_t fields) {
  // Only an array that is too short is refused here; objects and longer arrays pass on to the
  // reader. Three elements for UpdateCodeSet give "invalid length 3, expected struct UpdateCodeSet
  // with 6 elements".
  if (v.is_array() && v.size() < fields)
    return fail(
        fmt::format("invalid length {}, expected {} with {} elements", v.size(), expected, fields));
  return {};
}

}  // namespace

}  // namespace quillmar::commands

namespace quillmar {
// The settings from column_count on are required here, though the decoder of NewRoster lets them
// default. The update overwrites every one of these columns, so a default for a forgotten key
// would silently replace the stored setting.
Result<commands::UpdateRoster> JsonDecoder<commands::UpdateRoster>::decode(const Json& v) {
  commands::UpdateRoster u;
  // The 15 here and in the length check must both equal the number of reads below.
  RecordReader r(v, "struct UpdateRoster", 15);
  QTRY_VOID(commands::whole_array(v, "struct UpdateRoster", 15));
  QTRY_VOID(r.required("id", u.id));
  QTRY_VOID(r.required("name", u.name));
  // Absence is accepted and leaves the optional empty, which the update then writes over the
  // stored league. A caller wanting to keep the league has to send it again.
  QTRY_VOID(r.optional("league", u.league));
  QTRY_VOID(r.required("teams_json", u.teams_json));
  QTRY_VOID(r.required("source_kind", u.source_kind));
  QTRY_VOID(r.optional("source_file", u.source_file));
  QTRY_VOID(r.required("auto_update", u.auto_update));
  QTRY_VOID(r.required("column_count", u.column_count));
  QTRY_VOID(r.required("columns_config_json", u.columns_config_json));
  QTRY_VOID(r.required("shortcode_structure", u.shortcode_structure));
  QTRY_VOID(r.required("shortcode_codes_json", u.shortcode_codes_json));
  QTRY_VOID(r.required("coach_code", u.coach_code));
  QTRY_VOID(r.required("staff_code", u.staff_code));
  QTRY_VOID(r.required("mlb_coach_position_based", u.mlb_coach_position_based));
  QTRY_VOID(r.required("mlb_coach_number_based", u.mlb_coach_number_based));
  QTRY_VOID(r.finish());
  return u;
}
}  // namespace quillmar

namespace quillmar {
// Only the shortcode, full name, prefix, suffix and sort index must be present. The full name is
// taken as sent, not put together from the first and last name.
Result<commands::NewRosterRow> JsonDecoder<commands::NewRosterRow>::decode(const Json& v) {
  commands::NewRosterRow n;
  RecordReader r(v, "struct NewRosterRow", 13);
  QTRY_VOID(commands::whole_array(v, "struct NewRosterRow", 13));
  QTRY_VOID(r.required("shortcode", n.shortcode));
  QTRY_VOID(r.optional("first_name", n.first_name));
  QTRY_VOID(r.optional("last_name", n.last_name));
  QTRY_VOID(r.required("full_name", n.full_name));
  QTRY_VOID(r.optional("jersey", n.jersey));
  QTRY_VOID(r.optional("position", n.position));
  QTRY_VOID(r.optional("team", n.team));
  QTRY_VOID(r.optional("conf", n.conf));
  QTRY_VOID(r.optional("league", n.league));
  QTRY_VOID(r.required("prefix", n.prefix));
  QTRY_VOID(r.required("suffix", n.suffix));
  QTRY_VOID(r.optional("custom_json", n.custom_json));
  QTRY_VOID(r.required("sort_index", n.sort_index));
  QTRY_VOID(r.finish());
  return n;
}
}  // namespace quillmar

namespace quillmar {
// Differs from NewRosterRow by a leading id and by having no conf or league. Array positions
// therefore differ: prefix is the ninth element here and the tenth there, so the two array forms
// cannot be swapped.
Result<commands::UpdateRosterRow> JsonDecoder<commands::UpdateRosterRow>::decode(const Json& v) {
  commands::UpdateRosterRow u;
  RecordReader r(v, "struct UpdateRosterRow", 12);
  QTRY_VOID(commands::whole_array(v, "struct UpdateRosterRow", 12));
  QTRY_VOID(r.required("id", u.id));
  QTRY_VOID(r.required("shortcode", u.shortcode));
  QTRY_VOID(r.optional("first_name", u.first_name));
  QTRY_VOID(r.optional("last_name", u.last_name));
  QTRY_VOID(r.required("full_name", u.full_name));
  QTRY_VOID(r.optional("jersey", u.jersey));
  QTRY_VOID(r.optional("position", u.position));
  QTRY_VOID(r.optional("team", u.team));
  QTRY_VOID(r.required("prefix", u.prefix));
  QTRY_VOID(r.required("suffix", u.suffix));
  QTRY_VOID(r.optional("custom_json", u.custom_json));
  QTRY_VOID(r.required("sort_index", u.sort_index));
  QTRY_VOID(r.finish());
  return u;
}
}  // namespace quillmar

namespace quillmar {
// All four fields are required, so there is no optional gap for a separate length check to guard.
Result<commands::NewRosterTeamSetting> JsonDecoder<commands::NewRosterTeamSetting>::decode(
    const Json& v) {
  commands::NewRosterTeamSetting n;
  RecordReader r(v, "struct NewRosterTeamSetting", 4);
  QTRY_VOID(r.required("team_name", n.team_name));
  QTRY_VOID(r.required("prefix", n.prefix));
  QTRY_VOID(r.required("suffix", n.suffix));
  QTRY_VOID(r.required("sort_index", n.sort_index));
  QTRY_VOID(r.finish());
  return n;
}
}  // namespace quillmar

namespace quillmar {
// In object form a name and a column count are enough: {"name":"A","column_count":2} gives source
// "local", sort index 0, and no description or source file. The array form must still hold all six
// values.
Result<commands::NewCodeSet> JsonDecoder<commands::NewCodeSet>::decode(const Json& v) {
  commands::NewCodeSet n;
  RecordReader r(v, "struct NewCodeSet", 6);
  QTRY_VOID(commands::whole_array(v, "struct NewCodeSet", 6));
  QTRY_VOID(r.required("name", n.name));
  QTRY_VOID(r.required("column_count", n.column_count));
  QTRY_VOID(r.optional("description", n.description));
  // An absent key leaves the member's initial value standing, so the default lives in the struct
  // and not here.
  QTRY_VOID(r.defaulted("source", n.source));
  QTRY_VOID(r.optional("source_file", n.source_file));
  QTRY_VOID(r.defaulted("sort_index", n.sort_index));
  QTRY_VOID(r.finish());
  return n;
}
}  // namespace quillmar

namespace quillmar {
// There is no source among the fields, so an update cannot carry a new one. The sort index,
// defaulted on creation, has to be sent here.
Result<commands::UpdateCodeSet> JsonDecoder<commands::UpdateCodeSet>::decode(const Json& v) {
  commands::UpdateCodeSet u;
  RecordReader r(v, "struct UpdateCodeSet", 6);
  QTRY_VOID(commands::whole_array(v, "struct UpdateCodeSet", 6));
  QTRY_VOID(r.required("id", u.id));
  QTRY_VOID(r.required("name", u.name));
  QTRY_VOID(r.required("column_count", u.column_count));
  QTRY_VOID(r.optional("description", u.description));
  QTRY_VOID(r.optional("source_file", u.source_file));
  QTRY_VOID(r.required("sort_index", u.sort_index));
  QTRY_VOID(r.finish());
  return u;
}
}  // namespace quillmar

namespace quillmar {
// Each column has its own member, so a missing col_c stays an empty optional and col_d does not
// move up into its place.
Result<commands::NewCodeSetRow> JsonDecoder<commands::NewCodeSetRow>::decode(const Json& v) {
  commands::NewCodeSetRow n;
  RecordReader r(v, "struct NewCodeSetRow", 7);
  QTRY_VOID(r.required("code", n.code));
  QTRY_VOID(r.optional("col_b", n.col_b));
  QTRY_VOID(r.optional("col_c", n.col_c));
  QTRY_VOID(r.optional("col_d", n.col_d));
  QTRY_VOID(r.optional("col_e", n.col_e));
  QTRY_VOID(r.optional("col_f", n.col_f));
  QTRY_VOID(r.required("sort_index", n.sort_index));
  QTRY_VOID(r.finish());
  return n;
}
}  // namespace quillmar
