/*
 * Runs the FTP destination password commands and the connection test against a secrets store, a
 * credential store and fake FTP servers. The current password is kept in the secrets store under
 * "ftp/" plus the id. An older one may still sit in the credential store under "ftp_" plus the id,
 * and resolve_password moves it across when it is first needed. The password_present flag belongs
 * to the destination's row and is kept apart from the secret, so the tests look at both. Steps
 * within a test build on the state left by earlier ones, so their order matters.
 */
#include "commands/delivery/passwords.h"

#include <gtest/gtest.h>

#include "commands/delivery/destinations.h"
#include "ftp/fake_ftp_server.h"
#include "ftp/ftp_fixture.h"

namespace quillmar::ftp {

using namespace quillmar::commands;
namespace {

class PasswordsTest : public testing::FtpFixture {
 protected:
  int64_t create(Json input) {
    return ok(commands::cmd_ftp_destinations_create, "ftp_destinations_create",
              Json{{"input", input}})
        .get<int64_t>();
  }
  Json get(int64_t id) {
    return ok(commands::cmd_ftp_destinations_get, "ftp_destinations_get", Json{{"id", id}});
  }
  Json test(int64_t id) {
    return ok(commands::cmd_ftp_destinations_test, "ftp_destinations_test", Json{{"id", id}});
  }
};

TEST_F(PasswordsTest, SetAndClear) {
  int64_t id = create({{"name", "n"}, {"host", "h"}});
  EXPECT_EQ(refused(commands::cmd_ftp_destinations_set_password, "ftp_destinations_set_password",
                    Json{{"id", id}, {"password", ""}}),
            "password is empty");
  EXPECT_EQ(get(id)["password_present"], false);

  // The old timestamp makes the change visible even when create and set_password run within the
  // same second.
  exec("UPDATE ftp_destinations SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(ok(commands::cmd_ftp_destinations_set_password, "ftp_destinations_set_password",
               Json{{"id", id}, {"password", "  "}}),
            nullptr);
  Json d = get(id);
  EXPECT_EQ(d["password_present"], true);
  EXPECT_NE(d["updated_at"], "2000-01-01 00:00:00");
  // The blanks come back untrimmed: whitespace is a valid password and must reach the server as
  // typed.
  EXPECT_EQ(*secrets::secrets_get("ftp/" + std::to_string(id)), "  ");

  // No row: the secret is stored all the same.
  EXPECT_EQ(ok(commands::cmd_ftp_destinations_set_password, "ftp_destinations_set_password",
               Json{{"id", 777}, {"password", "pw"}}),
            nullptr);
  EXPECT_EQ(*secrets::secrets_get("ftp/777"), "pw");

  // An old entry is planted beside the current secret. Clearing has to remove both, or
  // resolve_password would find the old entry next time and bring the password back.
  ASSERT_TRUE(credentials().write("ftp_" + std::to_string(id), "old"));
  EXPECT_EQ(ok(commands::cmd_ftp_destinations_clear_password, "ftp_destinations_clear_password",
               Json{{"id", id}}),
            nullptr);
  EXPECT_EQ(get(id)["password_present"], false);
  // The star unwraps the result of the read, which succeeded; the nullopt inside it says that
  // there is no such secret.
  EXPECT_EQ(*secrets::secrets_get("ftp/" + std::to_string(id)), std::nullopt);
  EXPECT_FALSE(credentials().entries().contains("ftp_" + std::to_string(id)));

  // Without a secrets store both commands fail and the flag stays.
  secrets::reset_for_testing();
  EXPECT_EQ(refused(commands::cmd_ftp_destinations_set_password, "ftp_destinations_set_password",
                    Json{{"id", id}, {"password", "pw"}}),
            secrets::kNotInitialised);
  EXPECT_EQ(refused(commands::cmd_ftp_destinations_clear_password,
                    "ftp_destinations_clear_password", Json{{"id", id}}),
            secrets::kNotInitialised);
  EXPECT_EQ(commands::resolve_password(id).error().outermost(), secrets::kNotInitialised);
  EXPECT_EQ(get(id)["password_present"], false);
}

TEST_F(PasswordsTest, LegacyPasswordMoves) {
  // No destination with this id was created: resolve_password works from the id alone.
  ASSERT_TRUE(credentials().write("ftp_5", "legacy pw"));
  auto pw = commands::resolve_password(5);
  ASSERT_TRUE(pw) << pw.error().chain();
  EXPECT_EQ(*pw, "legacy pw");
  EXPECT_EQ(*secrets::secrets_get("ftp/5"), "legacy pw");
  EXPECT_FALSE(credentials().entries().contains("ftp_5"));

  // The secrets file cannot be written: the password is still answered and the old entry stays.
  ASSERT_TRUE(credentials().write("ftp_6", "old six"));
  // The path is read while the store is intact, then the folder is renamed so that the write
  // fails. It is renamed back before the assertions, since a failing ASSERT would leave the test
  // with the folder still moved.
  auto secrets_dir = secrets::store().value()->path().parent_path();
  std::filesystem::rename(secrets_dir, secrets_dir.string() + ".moved");
  auto six = resolve_password(6);
  std::filesystem::rename(secrets_dir.string() + ".moved", secrets_dir);
  ASSERT_TRUE(six);
  EXPECT_EQ(*six, "old six");
  // The old entry may go only after the new secret is written; otherwise a failed write would lose
  // the password for good.
  EXPECT_TRUE(credentials().entries().contains("ftp_6"));

  EXPECT_EQ(resolve_password(7).error().outermost(), "password not configured — set it first");
  ASSERT_TRUE(credentials().write("ftp_8", "eight"));
  // An entry that exists but cannot be read gives the same answer as no entry at all.
  credentials().fail_reads("platform refused");
  auto unreadable = resolve_password(8);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().outermost(), "password not configured — set it first");
}

TEST_F(PasswordsTest, ConnectionTestRecordsOutcomes) {
  EXPECT_EQ(refused(commands::cmd_ftp_destinations_test, "ftp_destinations_test", Json{{"id", 41}}),
            "destination 41 not found");
  // The password is looked up before the host is checked, so this destination is refused for its
  // password first, and a refusal records no test.
  int64_t blank = create({{"name", "n"}, {"host", "   "}});
  EXPECT_EQ(
      refused(commands::cmd_ftp_destinations_test, "ftp_destinations_test", Json{{"id", blank}}),
      "password not configured — set it first");
  EXPECT_EQ(get(blank)["last_tested_at"], nullptr);

  // With a secret in place the test gets as far as the blank host. That failure is an answer with
  // ok false, not a refusal, and it is written to the row.
  ASSERT_TRUE(secrets::secrets_set("ftp/" + std::to_string(blank), "pw"));
  EXPECT_EQ(test(blank), Json::parse(R"({"ok":false,"error":"host is empty"})"));
  Json d = get(blank);
  EXPECT_EQ(d["last_test_error"], "host is empty");
  EXPECT_EQ(d["last_test_ok"], false);
  EXPECT_NE(d["last_tested_at"], nullptr);

  testing::FakeFtpServer good;
  int64_t id =
      create({{"name", "n"}, {"host", "127.0.0.1"}, {"port", good.port()}, {"username", "u"}});
  ASSERT_TRUE(credentials().write("ftp_" + std::to_string(id), "legacy"));
  EXPECT_EQ(test(id), Json::parse(R"({"ok":true,"error":null})"));
  d = get(id);
  EXPECT_EQ(d["last_test_ok"], true);
  EXPECT_EQ(d["last_test_error"], nullptr);
  EXPECT_EQ(d["password_present"], false);  // the move does not touch the flag
  EXPECT_EQ(good.received().at(1), "PASS legacy");

  // A later failure replaces the success.
  testing::FakeFtpServer bad(std::map<std::string, std::string>{{"NOOP", "502 no"}});
  // Only the port changes, so the same row that holds the success now meets a server that logs in
  // but rejects NOOP.
  exec("UPDATE ftp_destinations SET port = " + std::to_string(bad.port()) +
       " WHERE id = " + std::to_string(id));
  EXPECT_EQ(test(id),
            Json::parse(R"({"ok":false,"error":"NOOP failed: Invalid response: 502 no"})"));
  EXPECT_EQ(get(id)["last_test_ok"], false);
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("legacy"), std::string::npos) << line;
}

}  // namespace
}  // namespace quillmar::ftp
