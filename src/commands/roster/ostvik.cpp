/*
 * Answers three page commands by asking the server for the leagues, the teams of a league, or the
 * players of chosen teams. Each command takes the pool and its arguments from the context, has
 * fetch make one authorized GET and parse the body, and has list_member take the single list out
 * of the response record. The decoders here turn list entries into structs, from which the
 * commands build fresh JSON. A failure at any step ends the command through QTRY, so the page gets
 * either a whole answer or one message.
 */
#include "commands/roster/ostvik.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/form_urlencode.h"
#include "core/json_decode.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kLeaguesPath = "/api/local/v1/ostvik/leagues";
constexpr std::string_view kTeamsPath = "/api/local/v1/ostvik/teams";
constexpr std::string_view kRosterPath = "/api/local/v1/ostvik/roster";
// A larger answer is refused rather than held in memory.
constexpr size_t kMaxBodyBytes = size_t{64} << 20;

// The decoder reads both members as required, so an entry without a label is an error, not a
// league with a blank name.
struct League {
  std::string value;
  std::string label;
};

// Every member may be absent. An empty optional reaches the page as null, while an empty string
// stays an empty string, because or_null tests presence and not length.
struct RosterRow {
  std::optional<std::string> jersey, name, position, team, conf, league;
};

}  // namespace

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::League> {
  static Result<commands::League> decode(const Json& v) {
    commands::League l;
    RecordReader r(v, "struct OstvikLeague", 2);
    QTRY_VOID(r.required("value", l.value));
    QTRY_VOID(r.required("label", l.label));
    QTRY_VOID(r.finish());
    return l;
  }
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::RosterRow> {
  static Result<commands::RosterRow> decode(const Json& v) {
    commands::RosterRow row;
    // The 6 is the number of fields read below; adding a field means changing both.
    RecordReader r(v, "struct OstvikRosterRow", 6);
    QTRY_VOID(r.optional("jersey", row.jersey));
    QTRY_VOID(r.optional("name", row.name));
    QTRY_VOID(r.optional("position", row.position));
    QTRY_VOID(r.optional("team", row.team));
    QTRY_VOID(r.optional("conf", row.conf));
    QTRY_VOID(r.optional("league", row.league));
    QTRY_VOID(r.finish());
    return row;
  }
};
}  // namespace quillmar

namespace quillmar::commands {

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// One GET of the server's path; answers the parsed body or the page's message.
Result<Json> fetch(db::DbPool& pool, std::string_view path, const Query& query) {
  auto client = QTRY(api::ApiClient::from_settings(pool));
  api::HttpRequest request = client.get(path);
  const std::string shown_url = request.url;  // messages never show the query
  // The URL was copied before this append, and that order keeps the query out of the status
  // message. With no pairs the question mark is left out too, so the leagues request goes out as
  // the bare path.
  if (!query.empty()) request.url += "?" + api::form_urlencode_pairs(query);
  request = client.authorized(std::move(request));
  request.max_body_bytes = kMaxBodyBytes;

  auto response = client.send(request);
  // No response at all is told apart from a refusal: this message carries the transport's error
  // chain, the next one the HTTP status.
  if (!response) return fail("VPS request failed: " + response.error().chain());
  // Anything outside 200 to 299 fails. The status is tested before size and syntax, so an error
  // page that is huge or not JSON is still reported by its status.
  if (response->status < 200 || response->status > 299)
    return fail("VPS returned " + api::status_text(response->status) + ": " + shown_url);
  // The limit is 64 << 20, or 67,108,864 bytes. The message spells out 64 MiB by hand, so it has
  // to change together with kMaxBodyBytes.
  if (response->body_too_large) return fail("parse failed: response body exceeds 64 MiB");
  auto doc = parse_json(response->body);
  if (!doc) return fail("parse failed: " + doc.error().chain());
  return std::move(*doc);
}

// The list member of a response record, decoded strictly.
template <class T>
Result<std::vector<T>> list_member(const Json& doc, std::string_view record, std::string_view key) {
  std::vector<T> items;
  RecordReader r(doc, std::string(record), 1);
  auto read = r.required(key, items);
  // finish runs only after the list was read, so the first error is the one reported. Its prefix
  // matches the one fetch uses for bad JSON.
  if (read) read = r.finish();
  if (!read) return fail("parse failed: " + read.error().chain());
  return items;
}

Json or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

}  // namespace

// The objects are rebuilt from the two decoded fields, so nothing else the server sends with a
// league gets through. The server's order is kept.
Result<Json> cmd_roster_ostvik_leagues(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  Json doc = QTRY(fetch(*pool, kLeaguesPath, {}));
  auto leagues = QTRY(list_member<League>(doc, "struct OstvikLeaguesResp", "leagues"));
  Json out = Json::array();
  for (auto& l : leagues) out.push_back(Json{{"value", l.value}, {"label", l.label}});
  return out;
}

Result<Json> cmd_roster_ostvik_teams(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Read before the request, so a missing or mistyped league fails without any network traffic.
  auto league = QTRY(ctx.arg<std::string>("league"));
  Json doc = QTRY(fetch(*pool, kTeamsPath, {{"league", league}}));
  auto teams = QTRY(list_member<std::string>(doc, "struct OstvikTeamsResp", "teams"));
  return Json(std::move(teams));
}

Result<Json> cmd_roster_ostvik_roster(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto league = QTRY(ctx.arg<std::string>("league"));
  auto teams = QTRY(ctx.arg<std::vector<std::string>>("teams"));
  if (teams.empty()) return fail("at least one team must be selected");
  // Names go out as given; one holding a comma cannot be told from two on the wire.
  std::string joined;
  // Two teams "A" and "B" become "A,B", and a single team gets no comma. The joined text is one
  // query value, which fetch encodes as a whole.
  for (size_t i = 0; i < teams.size(); ++i) joined += (i ? "," : "") + teams[i];
  Json doc = QTRY(fetch(*pool, kRosterPath, {{"league", league}, {"teams", joined}}));
  auto rows = QTRY(list_member<RosterRow>(doc, "struct OstvikRosterResp", "roster"));
  // Each answered row has all six keys, with null for what the server left out, so the page need
  // not test for missing keys.
  Json out = Json::array();
  for (auto& row : rows)
    out.push_back(Json{{"jersey", or_null(row.jersey)},
                       {"name", or_null(row.name)},
                       {"position", or_null(row.position)},
                       {"team", or_null(row.team)},
                       {"conf", or_null(row.conf)},
                       {"league", or_null(row.league)}});
  return out;
}

}  // namespace quillmar::commands
