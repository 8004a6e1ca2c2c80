// The send log queries on one seeded log: order, limits, text bounds and the sent status.

#include "commands/delivery/send_log.h"

#include <gtest/gtest.h>

#include "ftp/ftp_fixture.h"

namespace quillmar::ftp {

using namespace quillmar::commands;
namespace {

// Holds a log of 13 sends whose ids rise with their start times, so a test can state an expected
// order as a list of ids.
class SendLogTest : public testing::FtpFixture {
 protected:
  SendLogTest() {
    exec("INSERT INTO ftp_destinations (id, name, host) VALUES (7, 'Lab', 'lab.example')");
    // id, destination, started_at, status, success_count, finished_at, outcomes_json
    seed(1, "7", "2024-04-30 23:59:59", "success", 2, "'2024-05-01 00:00:10'",
         R"([{"source_path":"/a.jpg","bytes":5,"ok":true,"error":null},)"
         R"({"source_path":"/b.jpg","bytes":0,"ok":false,"error":"x"}])");
    // Starts at the same second as send 3, which leaves the id to decide their order. The second
    // outcome has no bytes and no error, yet the list is still readable.
    seed(2, "7", "2024-05-01 08:00:00", "partial", 1, "'2024-05-01 08:00:05'",
         R"([{"source_path":"/b.jpg","bytes":3,"ok":true,"error":null},)"
         R"({"source_path":"/a.jpg","ok":true}])");
    seed(3, "7", "2024-05-01 08:00:00", "running", 0, "NULL", "[]");
    seed(4, "7", "2024-05-01 09:00:00", "failed", 0, "'2024-05-01 09:00:01'", "[]");
    seed(5, "NULL", "2024-05-02 10:00:00", "success", 1, "NULL", "[]");  // before outcomes
    // Unreadable lists skip their send: duplicate keys (also nested), missing ok, trailing
    // text, a number for the path, a string for ok, a bare element, an object for the list.
    seed(6, "7", "2024-05-03 00:00:00", "success", 1, "'t'",
         R"([{"source_path":"/a.jpg","ok":true,"ok":true}])");
    seed(7, "7", "2024-05-03 00:00:01", "success", 1, "'t'", R"([{"source_path":"/a.jpg"}])");
    seed(8, "7", "2024-05-03 00:00:02", "success", 1, "'t'",
         R"([{"source_path":"/a.jpg","ok":true}] x)");
    seed(9, "7", "2024-05-03 00:00:03", "success", 1, "'t'", R"([{"source_path":7,"ok":true}])");
    seed(10, "7", "2024-05-03 00:00:04", "success", 1, "'t'",
         R"([{"source_path":"/a.jpg","ok":"true"}])");
    seed(11, "7", "2024-05-03 00:00:05", "success", 1, "'t'",
         R"([{"source_path":"/a.jpg","ok":true,"x":{"k":1,"k":2}}])");
    seed(12, "7", "2024-05-03 00:00:06", "success", 1, "'t'",
         R"([{"source_path":"/a.jpg","ok":true},"/a.jpg"])");
    seed(13, "7", "2024-05-03 00:00:07", "success", 1, "'t'",
         R"({"source_path":"/a.jpg","ok":true})");
  }
  // The destination and the finish time are pasted into the SQL, so callers pass NULL or a value
  // with its own quotes; the rest is bound. It returns void because ASSERT_TRUE needs that, and a
  // failure leaves only this function.
  void seed(int id, const std::string& dest, const std::string& started, const std::string& status,
            int successes, const std::string& finished, const std::string& outcomes) {
    auto r = pool().writer()->exec_params(
        "INSERT INTO ftp_sends (id, destination_id, destination_name, destination_host, "
        "file_count, success_count, status, started_at, finished_at, outcomes_json) VALUES "
        "(?1, " +
            dest + ", 'Lab', 'lab.example', 2, ?2, ?3, ?4, " + finished + ", ?5)",
        id, successes, status, started, outcomes);
    ASSERT_TRUE(r) << r.error().chain();
  }
  std::vector<int64_t> ids(const Json& list) {
    std::vector<int64_t> out;
    for (const auto& s : list) out.push_back(s["id"]);
    return out;
  }
  std::vector<int64_t> range(Json args) {
    return ids(
        ok(commands::cmd_ftp_sends_list_by_range, "ftp_sends_list_by_range", std::move(args)));
  }
};

TEST_F(SendLogTest, ListsAndLimits) {
  using V = std::vector<int64_t>;
  // Newest first; sends 2 and 3 share a start time, and the higher id comes first.
  EXPECT_EQ(ids(ok(commands::cmd_ftp_sends_list, "ftp_sends_list", Json::object())),
            (V{13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ids(ok(commands::cmd_ftp_sends_list, "ftp_sends_list", {{"limit", nullptr}})).size(),
            13u);
  EXPECT_EQ(ok(commands::cmd_ftp_sends_list, "ftp_sends_list", {{"limit", 0}}), Json::array());
  // A negative limit means no limit, as in SQLite, while 0 above really gives no rows.
  EXPECT_EQ(ids(ok(commands::cmd_ftp_sends_list, "ftp_sends_list", {{"limit", -1}})).size(), 13u);
  EXPECT_EQ(ids(ok(commands::cmd_ftp_sends_list, "ftp_sends_list", {{"limit", 2}})), (V{13, 12}));
  EXPECT_EQ(refused(commands::cmd_ftp_sends_list, "ftp_sends_list", {{"limit", 2.5}}),
            "invalid args `limit` for command `ftp_sends_list`: invalid type: floating point "
            "`2.5`, expected i64");

  struct Case {
    Json args;
    V ids;
  };
  // Ranges list the oldest first and compare the times as text. A bare day is shorter than any
  // time on it and sorts before it, so as an end it leaves that day out: send 1 alone remains. The
  // letter T sorts after the blank in the stored times, so a bound written with T lies behind the
  // whole day. As a start it skips sends 2 to 4; as an end it takes them in, although they began
  // hours after midnight.
  const Case cases[] = {
      {Json::object(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {{{"fromIso", "2024-05-01"}, {"toIso", "2024-05-01 23:59:59"}}, {2, 3, 4}},
      {{{"toIso", "2024-05-01"}}, {1}},
      {{{"fromIso", "2024-05-01T00:00:00Z"}, {"toIso", "2024-05-02"}}, {}},
      {{{"fromIso", "2024-04-30"}, {"toIso", "2024-05-01T00:00:00Z"}}, {1, 2, 3, 4}},
      {{{"toIso", ""}}, {}},
      {{{"fromIso", ""}, {"toIso", nullptr}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {{{"fromIso", "2024-05-02"}, {"toIso", "2024-05-01"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(range(c.args), c.ids) << c.args.dump();
  EXPECT_EQ(
      refused(commands::cmd_ftp_sends_list_by_range, "ftp_sends_list_by_range", {{"fromIso", 7}}),
      "invalid args `fromIso` for command `ftp_sends_list_by_range`: invalid type: integer "
      "`7`, expected a string");
}

TEST_F(SendLogTest, OneSendAsThePageSeesIt) {
  // The dumped text pins the key order that the page receives. The fields that seed does not set
  // show their column defaults.
  Json s = ok(commands::cmd_ftp_sends_get, "ftp_sends_get", {{"id", 3}});
  EXPECT_EQ(
      s.dump(),
      R"({"id":3,"destination_id":7,"destination_name":"Lab","destination_host":"lab.example",)"
      R"("file_count":2,"success_count":0,"failure_count":0,"total_bytes":0,"status":"running",)"
      R"("error":null,"file_paths_json":"[]","outcomes_json":"[]",)"
      R"("started_at":"2024-05-01 08:00:00","finished_at":null})");
  // An unknown id answers null and is not refused.
  EXPECT_EQ(ok(cmd_ftp_sends_get, "ftp_sends_get", {{"id", 99}}), nullptr);
  // A deleted destination leaves its sends with the old name and host.
  exec("DELETE FROM ftp_destinations WHERE id = 7");
  s = ok(cmd_ftp_sends_get, "ftp_sends_get", {{"id", 1}});
  // The link to the deleted destination is cleared, but the row stays, since the name and host
  // were copied into it.
  EXPECT_EQ(s["destination_id"], nullptr);
  EXPECT_EQ(s["destination_host"], "lab.example");
}

TEST_F(SendLogTest, SentStatus) {
  // Paths are matched exactly, so the one in capitals and the one with a backslash find nothing,
  // and paths without an arrival get no key. The path asked for twice appears once.
  Json got = ok(commands::cmd_ftp_sent_status, "ftp_sent_status",
                {{"paths", {"/a.jpg", "/b.jpg", "/A.JPG", "\\a.jpg", "/never.jpg", "/a.jpg"}}});
  // Newest first: send 2 then send 1 for /a.jpg; /b.jpg failed in 1, arrived in 2.
  EXPECT_EQ(got["/a.jpg"].dump(), R"([{"destination":"Lab","finished_at":"2024-05-01 08:00:05"},)"
                                  R"({"destination":"Lab","finished_at":"2024-05-01 00:00:10"}])");
  // What decides is the outcome of the single file, not the status of the send: send 2 was only
  // partial, yet this file arrived in it.
  EXPECT_EQ(got["/b.jpg"].dump(), R"([{"destination":"Lab","finished_at":"2024-05-01 08:00:05"}])");
  EXPECT_EQ(got.size(), 2u) << got.dump();
  EXPECT_EQ(ok(cmd_ftp_sent_status, "ftp_sent_status", {{"paths", Json::array()}}), Json::object());
}

}  // namespace
}  // namespace quillmar::ftp
