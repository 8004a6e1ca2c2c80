/*
 * Runs the stamp template commands by name through the command table and compares their answers as
 * text. A set can be stored on a job, on its organization and as the application default, and the
 * effective commands look through these levels in that order and name the source. Each test builds
 * its own `Commands` with one organization and one job. Within a test the steps build on each
 * other: what one call stores decides what the next one reads, so their order matters.
 */
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "db/settings_store.h"
#include "support/test_db.h"

using namespace quillmar;
using namespace quillmar::commands;

namespace {

// Written exactly as a command answers it, compact and with the keys in output order, so answers
// and stored text can be compared with it directly.
constexpr const char* kSet =
    R"({"version":3,"joiner":" / ","fields":[{"target":"Caption-Abstract","template":"{job_name}","enabled":true}]})";

// Seeds one organization and one job without template sets and keeps their ids for the calls.
struct Commands {
  quillmar::testing::TestDb db;
  int64_t org = 0;
  int64_t job = 0;

  Commands() {
    auto w = db.pool().writer();
    // The fixed old time lets a later check see that a command has touched the row.
    EXPECT_TRUE(w->exec(
        "INSERT INTO organizations (name, updated_at) VALUES ('O', '2000-01-01 00:00:00')"));
    // Has to be read before the next insert, which replaces the connection's last row id.
    org = w->last_insert_rowid();
    EXPECT_TRUE(w->exec_params(
        "INSERT INTO jobs (external_id, name, organization_id, updated_at) VALUES ('J', 'J', ?1, "
        "'2000-01-01 00:00:00')",
        org));
    job = w->last_insert_rowid();
  }

  // The answer's compact JSON, or "error: <message>".
  std::string call(std::string_view name, Json args = Json::object()) {
    const CommandEntry* entry = find_command(name);
    // An unknown name or an entry without a body gives a text that matches no expectation, so the
    // test fails readably instead of calling through a null.
    if (!entry || !entry->body) return "not wired";
    commands::CommandContext ctx(name, std::move(args), db.app());
    auto r = entry->body(ctx);
    // Failures are turned into text too, so successful and refused calls are compared in the same
    // way.
    return r ? r->dump() : "error: " + r.error().outermost();
  }
  std::string column(const std::string& sql) {
    // Reads the first column of the result. SQL NULL becomes the word NULL, which keeps it apart
    // from an empty string, and a failed query gives its error message.
    auto v = db.pool().writer()->query_one(
        sql, [](db::Statement& st) { return st.is_null(0) ? std::string("NULL") : st.text(0); });
    return v ? *v : v.error().outermost();
  }
};

}  // namespace

// Fills the levels from the job outwards and clears them again, checking after each step which one
// takes effect.
TEST(TemplateCommands, StoreReadAndClearEachLevel) {
  Commands c;
  const std::string builtin(db::settings::kDefaultStampTemplatesJson);
  EXPECT_EQ(c.call("templates_app_default"), builtin);
  EXPECT_EQ(c.call("templates_get_job", {{"jobId", c.job}}), "null");
  EXPECT_EQ(c.call("templates_get_org", {{"organizationId", c.org}}), "null");
  // Neither the job nor its organization has a set yet, so the lookup falls through to the
  // built-in one.
  EXPECT_EQ(c.call("templates_effective_for_job", {{"jobId", c.job}}),
            R"({"source":"app_default","set":)" + builtin + "}");

  // Extra keys and another key order are dropped on the way in.
  Json payload = Json::parse(
      R"({"extra":1,"fields":[{"enabled":true,"template":"{job_name}","target":"Caption-Abstract","x":[]}],)"
      R"("joiner":" / ","version":3})");
  // The answer is the cleaned set and not an echo of the payload: `extra` and `x` are gone and the
  // keys are back in order.
  EXPECT_EQ(c.call("templates_set_job", {{"jobId", c.job}, {"payload", payload}}), kSet);
  // The same cleaned text is what gets stored.
  EXPECT_EQ(c.column("SELECT stamp_templates FROM jobs"), kSet);
  EXPECT_NE(c.column("SELECT updated_at FROM jobs"), "2000-01-01 00:00:00");
  EXPECT_EQ(c.call("templates_get_job", {{"jobId", c.job}}), kSet);
  EXPECT_EQ(c.call("templates_effective_for_job", {{"jobId", c.job}}),
            std::string(R"({"source":"job","set":)") + kSet + "}");

  // The same set again still touches updated_at.
  ASSERT_TRUE(c.db.pool().writer()->exec("UPDATE jobs SET updated_at = '2000-01-01 00:00:00'"));
  EXPECT_EQ(c.call("templates_set_job", {{"jobId", c.job}, {"payload", payload}}), kSet);
  EXPECT_NE(c.column("SELECT updated_at FROM jobs"), "2000-01-01 00:00:00");

  // Stored while the job still has its own set, ready to take over once that one is cleared.
  EXPECT_EQ(
      c.call("templates_set_org", {{"organizationId", c.org}, {"payload", Json::parse(kSet)}}),
      kSet);
  EXPECT_NE(c.column("SELECT updated_at FROM organizations"), "2000-01-01 00:00:00");
  EXPECT_EQ(c.call("templates_effective_for_org", {{"organizationId", c.org}}),
            std::string(R"({"source":"organization","set":)") + kSet + "}");

  // Clearing: null and a missing payload both store NULL.
  EXPECT_EQ(c.call("templates_set_job", {{"jobId", c.job}, {"payload", nullptr}}), "null");
  EXPECT_EQ(c.column("SELECT stamp_templates FROM jobs"), "NULL");
  // With the job's set cleared, the organization's becomes the effective one.
  EXPECT_EQ(c.call("templates_effective_for_job", {{"jobId", c.job}}),
            std::string(R"({"source":"organization","set":)") + kSet + "}");
  EXPECT_EQ(c.call("templates_set_org", {{"organizationId", c.org}}), "null");
  EXPECT_EQ(c.column("SELECT stamp_templates FROM organizations"), "NULL");

  // An empty joiner and an empty field list still make a valid set, which is stored as such and
  // not taken for a missing one.
  const char* app = R"({"version":1,"joiner":"","fields":[]})";
  EXPECT_EQ(c.call("templates_set_app_default", {{"payload", Json::parse(app)}}), app);
  EXPECT_EQ(c.call("templates_app_default"), app);
  EXPECT_EQ(c.call("templates_effective_for_org", {{"organizationId", c.org}}),
            std::string(R"({"source":"app_default","set":)") + app + "}");
  // Null clears a job or an organization, but the application default can't be cleared this way.
  // The check after it shows that the stored default survived the refusal.
  EXPECT_EQ(c.call("templates_set_app_default", {{"payload", nullptr}}),
            "error: invalid args `payload` for command `templates_set_app_default`: invalid type: "
            "null, expected "
            "struct TemplateSet");
  EXPECT_EQ(c.call("templates_app_default"), app);
}

TEST(TemplateCommands, BadStoredTextFailsWithEachPrefixAndItsPlace) {
  Commands c;
  {
    // The block lets go of the writer before the commands below run.
    auto w = c.db.pool().writer();
    ASSERT_TRUE(w->exec("UPDATE jobs SET stamp_templates = 'not a set'"));
    // An empty string is not NULL: it counts as stored text and fails to parse instead of meaning
    // that no set is there.
    ASSERT_TRUE(w->exec("UPDATE organizations SET stamp_templates = ''"));
  }
  // Column 2 is the `o` of "not": after the `n` only `null` could follow.
  EXPECT_EQ(c.call("templates_get_job", {{"jobId", c.job}}),
            "error: invalid job stamp_templates: expected ident at line 1 column 2");
  // Bad text on the job is an error and does not fall back to the organization. The position
  // proves whose text failed, since the organization's empty text would report column 0.
  EXPECT_EQ(c.call("templates_effective_for_job", {{"jobId", c.job}}),
            "error: invalid stamp_templates JSON: expected ident at line 1 column 2");
  EXPECT_EQ(c.call("templates_get_org", {{"organizationId", c.org}}),
            "error: invalid org stamp_templates: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(c.call("templates_effective_for_org", {{"organizationId", c.org}}),
            "error: invalid stamp_templates JSON: EOF while parsing a value at line 1 column 0");
  // Storing over bad text repairs it.
  EXPECT_EQ(c.call("templates_set_job", {{"jobId", c.job}, {"payload", Json::parse(kSet)}}), kSet);
  // Reading back succeeds, so the bad text was replaced without having to be parsed first.
  EXPECT_EQ(c.call("templates_get_job", {{"jobId", c.job}}), kSet);
  // A NULL application default reads as the built-in set.
  {
    auto w = c.db.pool().writer();
    ASSERT_TRUE(w->exec("UPDATE settings SET value = NULL WHERE key = 'default_stamp_templates'"));
  }
  EXPECT_EQ(c.call("templates_app_default"), db::settings::kDefaultStampTemplatesJson);
}

TEST(TemplateCommands, IdsThatNameNoRow) {
  Commands c;
  // Lies past the one seeded job. The same number serves as an unknown organization id.
  const int64_t none = c.job + 100;
  EXPECT_EQ(c.call("templates_get_job", {{"jobId", none}}), "null");
  EXPECT_EQ(c.call("templates_get_org", {{"organizationId", none}}), "null");
  // A plain read of a missing row answers null, but the effective set of a missing job is an
  // error. A missing organization, in contrast, falls through to the application default.
  EXPECT_EQ(c.call("templates_effective_for_job", {{"jobId", none}}),
            "error: Job " + std::to_string(none) + " not found");
  EXPECT_EQ(c.call("templates_effective_for_org", {{"organizationId", none}}),
            std::string(R"({"source":"app_default","set":)") +
                std::string(db::settings::kDefaultStampTemplatesJson) + "}");
  // Storing on a missing row answers not-found instead of echoing the payload.
  EXPECT_EQ(c.call("templates_set_job", {{"jobId", none}, {"payload", Json::parse(kSet)}}),
            "error: Job " + std::to_string(none) + " not found");
  // Clearing also has to find its row, so a missing organization is reported even without a
  // payload.
  EXPECT_EQ(c.call("templates_set_org", {{"organizationId", none}}),
            "error: Organization " + std::to_string(none) + " not found");
  // The refused store wrote its set to no other job.
  EXPECT_EQ(c.column("SELECT count(*) FROM jobs WHERE stamp_templates IS NOT NULL"), "0");
  EXPECT_EQ(c.call("templates_get_job", {{"jobId", "1"}}),
            "error: invalid args `jobId` for command `templates_get_job`: invalid type: string "
            "\"1\", expected i64");
}

TEST(TemplateCommands, ValidateAndCatalogue) {
  Commands c;
  // The payload uses the positional form: version, joiner, then fields as target, template and
  // enabled. A set that can be read but names an unknown token is a successful answer with `ok`
  // false and a list of issues.
  EXPECT_EQ(
      c.call("templates_validate",
             {{"payload", Json::parse(R"([1,"",[["Keywords","{nope}",true]]])")}}),
      R"({"ok":false,"issues":[{"field_target":"Keywords","kind":"unknown_token","detail":"`{nope}` is not a recognized token"}]})");
  // Here the payload can't be read as a set at all, so the command itself fails instead of listing
  // an issue.
  EXPECT_EQ(
      c.call("templates_validate", {{"payload", Json::parse(R"({"version":1,"joiner":""})")}}),
      "error: invalid args `payload` for command `templates_validate`: missing field `fields`");
  // A missing payload is refused here, whereas templates_set_job and templates_set_org take it as
  // a request to clear.
  EXPECT_EQ(c.call("templates_validate"),
            "error: invalid args `payload` for command `templates_validate`: command "
            "templates_validate missing "
            "required key payload");
  Json catalog = Json::parse(c.call("templates_token_catalog"));
  // An ASSERT, because the fixed indexes below rely on the size: 16 is the last of 17 entries.
  ASSERT_EQ(catalog.size(), 17u);
  // Checks a whole entry at a fixed place, so the order of the catalogue is covered too. The label
  // may differ from the token's name: `grade` is shown as "Class".
  EXPECT_EQ(catalog[4].dump(),
            R"({"name":"grade","label":"Class","category":"subject","example":"Senior"})");
  EXPECT_EQ(catalog[16]["name"], "capture_date");
}
