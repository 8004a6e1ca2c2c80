// The caption-service commands against a stand-in maker's server on loopback.

#include "commands/roster/ostvik.h"

#include <memory>
#include <set>

#include "maker_server.h"
#include "roster_fixture.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

class Ostvik : public testing::RosterFixture {
 protected:
  // The stored values are deliberately untidy. The targets and the x-api-key header checked below
  // come out without the extra slashes, blanks and newline, so every test using this default also
  // exercises the trimming.
  Ostvik() { point_at(server_.base() + "///", "  secret-key \n"); }

  // Removes both rows before inserting, so a test can call it again after the constructor has
  // already stored a pair. The values go in as bound parameters and reach the table byte for byte,
  // control characters included.
  void point_at(const std::string& base, const std::string& key) {
    exec("DELETE FROM settings WHERE key IN ('vps_base_url', 'vps_api_key')");
    auto st = db_.pool().writer()->exec_params(
        "INSERT INTO settings (key, value) VALUES ('vps_base_url', ?1), ('vps_api_key', ?2)", base,
        key);
    ASSERT_TRUE(st);
  }
  Json leagues() {
    return ok(commands::cmd_roster_ostvik_leagues, "roster_ostvik_leagues", Json::object());
  }
  Result<Json> teams(const std::string& league) {
    return call(commands::cmd_roster_ostvik_teams, "roster_ostvik_teams", {{"league", league}});
  }
  Result<Json> roster(const std::string& league, Json teams) {
    return call(commands::cmd_roster_ostvik_roster, "roster_ostvik_roster",
                {{"league", league}, {"teams", std::move(teams)}});
  }
  // Answers an empty string when nothing has arrived, so a command that sent no request shows up
  // as a mismatch instead of a read past the end of the log.
  std::string last_target() {
    auto seen = server_.requests();
    return seen.empty() ? "" : seen.back().target;
  }

  testing::MakerServer server_;
};

TEST_F(Ostvik, QueryBytesAndHeaders) {
  server_.answer(200, R"({"roster":[]})");
  ASSERT_TRUE(roster("U12", Json::array({"Team A", "Team B"})));
  EXPECT_EQ(last_target(), "/api/local/v1/ostvik/roster?league=U12&teams=Team+A%2CTeam+B");

  auto seen = server_.requests().back();
  std::set<std::string> names;
  // The server library adds REMOTE_ and LOCAL_ entries of its own to the request headers. They
  // never crossed the wire, so they are left out before the exact set of sent names is compared.
  for (const auto& [name, value] : seen.headers)
    if (name.rfind("REMOTE_", 0) != 0 && name.rfind("LOCAL_", 0) != 0) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Host", "User-Agent", "x-api-key"}));
  EXPECT_EQ(seen.headers.find("x-api-key")->second, "secret-key");
  EXPECT_EQ(seen.headers.find("User-Agent")->second, "Harrowick-Local/0.1");

  // Names go out unchanged, a comma inside one included; only the form encoding applies.
  struct Case {
    std::string league;
    Json teams;
    std::string query;
  };
  // The teams are joined with commas and the joined text is then encoded once, so "x,y", " z ",
  // "x,y" becomes x%2Cy%2C+z+%2Cx%2Cy: blanks and the duplicate survive, and separators look the
  // same as commas inside a name. A list holding one empty name is not an empty list, so it is
  // sent as "teams=".
  const Case cases[] = {
      {"", Json::array({"A B", "C"}), "league=&teams=A+B%2CC"},
      {"a~b é", Json::array({"x,y", " z ", "x,y"}),
       "league=a%7Eb+%C3%A9&teams=x%2Cy%2C+z+%2Cx%2Cy"},
      {"*-._+&=/?#%", Json::array({""}), "league=*-._%2B%26%3D%2F%3F%23%25&teams="},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(roster(c.league, c.teams)) << c.query;
    EXPECT_EQ(last_target(), "/api/local/v1/ostvik/roster?" + c.query);
  }
  server_.answer(200, R"({"teams":[]})");
  ASSERT_TRUE(teams(""));
  EXPECT_EQ(last_target(), "/api/local/v1/ostvik/teams?league=");
  server_.answer(200, R"({"leagues":[]})");
  EXPECT_EQ(leagues(), Json::array());
  EXPECT_EQ(last_target(), "/api/local/v1/ostvik/leagues");
}

TEST_F(Ostvik, EmptyTeamsIsRefusedBeforeTheSettingsAreRead) {
  // Both faults now exist at once, so the error that comes back shows which check runs first. The
  // teams call further down confirms that the settings really are missing.
  exec("DELETE FROM settings WHERE key IN ('vps_base_url', 'vps_api_key')");
  auto r = roster("U12", Json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "at least one team must be selected");
  EXPECT_EQ(teams("U12").error().outermost(), "VPS Base URL not configured — set it in Settings");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Ostvik, AnswersAsReceived) {
  struct Case {
    const char* body;
    const char* answer;
  };
  // Members come out as value then label whatever order they arrived in, and unknown ones such as
  // id and x are dropped.
  const Case league_cases[] = {
      {R"({"leagues":[{"label":"Under 12","value":"u12","id":3},{"value":"b","label":"B"}],"x":1})",
       R"([{"value":"u12","label":"Under 12"},{"value":"b","label":"B"}])"},
      {R"({"leagues":[]})", "[]"},
  };
  for (const auto& c : league_cases) {
    server_.answer(200, c.body);
    EXPECT_EQ(leagues().dump(), c.answer) << c.body;
  }
  server_.answer(200, R"({"teams":["B","A","A"]})");
  EXPECT_EQ(teams("U12")->dump(), R"(["B","A","A"])");
  // The first entry has only a name, and its absent members come back as null. The second shows
  // that an explicit null is accepted, that "07" keeps its zero because a jersey is text, and that
  // extra is dropped.
  server_.answer(200, R"({"roster":[{"name":"Ann"},{"jersey":"07","name":null,"position":"P",)"
                      R"("team":"Red","conf":"N","league":"U12","extra":[1]}]})");
  EXPECT_EQ(
      roster("U12", Json::array({"Red"}))->dump(),
      R"([{"jersey":null,"name":"Ann","position":null,"team":null,"conf":null,"league":null},)"
      R"({"jersey":"07","name":null,"position":"P","team":"Red","conf":"N","league":"U12"}])");
}

TEST_F(Ostvik, FailureTexts) {
  // The constructor stored the base with three trailing slashes, so this also pins that error
  // texts show the cleaned URL, and show it without the league query.
  const std::string teams_url = server_.base() + "/api/local/v1/ostvik/teams";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  const Case cases[] = {
      {"not found", 404, "{}", "VPS returned 404 Not Found: " + teams_url},
      {"no phrase", 599, "{}", "VPS returned 599 <unknown status code>: " + teams_url},
      {"empty body", 200, "", "parse failed: …"},
      {"not json", 200, "<html>", "parse failed: …"},
      {"trailing text", 200, R"({"teams":[]} x)", "parse failed: …"},
      {"missing member", 200, R"({"team":[]})", "parse failed: missing field `teams`"},
      {"list is null", 200, R"({"teams":null})",
       "parse failed: invalid type: null, expected a sequence"},
      {"list is object", 200, R"({"teams":{}})",
       "parse failed: invalid type: map, expected a sequence"},
      {"name a number", 200, R"({"teams":["A",7]})",
       "parse failed: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    server_.answer(c.status, c.body);
    auto r = teams("U12");
    ASSERT_FALSE(r) << c.what;
    const std::string got = r.error().outermost();
    // The ellipsis takes three bytes in UTF-8, hence the 3. For "parse failed: …" that leaves 14
    // bytes to compare, and the JSON parser's own wording after them stays free to change.
    if (c.error.ends_with("…"))
      EXPECT_EQ(got.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << c.what;
    else
      EXPECT_EQ(got, c.error) << c.what;
  }

  server_.answer(200, R"({"roster":[{"jersey":7,"name":"Ann"}]})");
  EXPECT_EQ(roster("U12", Json::array({"A"})).error().outermost(),
            "parse failed: invalid type: integer `7`, expected a string");
  server_.answer(200, R"({"leagues":[{"value":"a"}]})");
  EXPECT_EQ(call(commands::cmd_roster_ostvik_leagues, "roster_ostvik_leagues", Json::object())
                .error()
                .outermost(),
            "parse failed: missing field `label`");
  // Redirects are not followed: the key must not travel to another host.
  server_.answer(302, "{}", "http://example.invalid/");
  EXPECT_EQ(teams("U12").error().outermost(), "VPS returned 302 Found: " + teams_url);
}

TEST_F(Ostvik, OversizedBodyIsRefused) {
  // The name alone is 64 << 20 = 67108864 bytes and the JSON around it adds 14, so the body is
  // just past the limit. It is well-formed, which leaves its size as the only ground for refusal.
  std::string big = R"({"teams":[")" + std::string((size_t{64} << 20), 'x') + R"("]})";
  server_.answer(200, std::move(big));
  EXPECT_EQ(teams("U12").error().outermost(), "parse failed: response body exceeds 64 MiB");
}

TEST_F(Ostvik, NothingIsSentWithoutAUsableKeyOrServer) {
  // A control character cannot go into a header value, so the request must fail before anything
  // reaches the server, which the empty log confirms. The hex escape ends at the k because k is
  // not a hex digit.
  point_at(server_.base(), "bad\x01key");
  auto r = teams("U12");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost().rfind("VPS request failed: ", 0), 0u) << r.error().outermost();
  EXPECT_TRUE(server_.requests().empty());

  // The inner server gets a real port and gives it up at the end of the block, which leaves an
  // address where nothing listens. Its base is copied out because the object is gone by the time
  // it is used.
  std::string closed;
  {
    testing::MakerServer gone;
    closed = gone.base();
  }
  point_at(closed, "key");
  r = teams("U12");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost().rfind("VPS request failed: ", 0), 0u) << r.error().outermost();
}

}  // namespace
}  // namespace quillmar::roster
