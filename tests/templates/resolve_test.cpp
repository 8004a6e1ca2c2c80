/*
 * Checks which level supplies a job's stamp templates: the job, its organization or the
 * application default. Each level stores a set with a different template text, and outcome() turns
 * the result into one string that names the source and that text, or the error. Fixture brings its
 * own database, so a test writes the levels it needs and then resolves against them.
 */
#include "templates/resolve.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

using namespace quillmar;
using namespace quillmar::templates;

namespace {

// The three sets differ only in the template text, so that word alone shows whose set was used.
constexpr const char* kOrgSet = R"({"version":1,"joiner":"|","fields":[["Keywords","org",true]]})";
constexpr const char* kJobSet = R"({"version":1,"joiner":"|","fields":[["Keywords","job",true]]})";
constexpr const char* kAppSet = R"({"version":1,"joiner":"|","fields":[["Keywords","app",true]]})";
// Valid JSON without the required "fields". The text is 26 characters long, and the missing field
// is noticed at the closing brace, hence column 26 in kBadMessage.
constexpr const char* kBadText = R"({"version":1,"joiner":"|"})";

// What one level holds in a case of the matrix.
enum class Stored { OwnSet, Null, BadText, MissingRow };

struct Fixture {
  quillmar::testing::TestDb db;

  // An organization and a job in it with the given texts (nullptr: NULL); answers the job id.
  int64_t job(const char* job_text, const char* org_text) {
    auto w = db.pool().writer();
    EXPECT_TRUE(w->exec_params("INSERT INTO organizations (name, stamp_templates) VALUES ('O', ?1)",
                               org_text ? std::optional<std::string>(org_text) : std::nullopt));
    // Has to be read before the job is inserted, because that insert replaces the connection's
    // last row id.
    int64_t org = w->last_insert_rowid();
    EXPECT_TRUE(
        w->exec_params("INSERT INTO jobs (external_id, name, organization_id, stamp_templates) "
                       "VALUES ('J', 'J', ?1, ?2)",
                       org, job_text ? std::optional<std::string>(job_text) : std::nullopt));
    return w->last_insert_rowid();
  }
  // The updates change nothing if the row is absent, so they rely on a new TestDb already having
  // this setting. After MissingRow has deleted it, another call can't bring it back.
  void app_default(Stored stored) {
    auto w = db.pool().writer();
    switch (stored) {
      case Stored::OwnSet:
        ASSERT_TRUE(w->exec_params(
            "UPDATE settings SET value = ?1 WHERE key = 'default_stamp_templates'", kAppSet));
        break;
      case Stored::Null:
        ASSERT_TRUE(
            w->exec("UPDATE settings SET value = NULL WHERE key = 'default_stamp_templates'"));
        break;
      case Stored::BadText:
        ASSERT_TRUE(w->exec_params(
            "UPDATE settings SET value = ?1 WHERE key = 'default_stamp_templates'", kBadText));
        break;
      case Stored::MissingRow:
        ASSERT_TRUE(w->exec("DELETE FROM settings WHERE key = 'default_stamp_templates'"));
        break;
    }
  }
};

// "job:…" / "organization:…" / "app_default:…" with the set's one template, or the error.
std::string outcome(const Result<ResolvedTemplates>& r) {
  if (!r) return r.error().outermost();
  // A set with no fields gives an empty text after the colon instead of reading past the end.
  std::string first = r->set.fields.empty() ? "" : r->set.fields[0].template_text;
  return std::string(template_source_name(r->source)) + ":" + first;
}

// A job or organization row always exists in the matrix, so MissingRow has no meaning for them and
// is stored as NULL, like Null.
const char* text_of(Stored s, const char* own) {
  switch (s) {
    case Stored::OwnSet:
      return own;
    case Stored::BadText:
      return kBadText;
    default:
      return nullptr;
  }
}

constexpr const char* kBadMessage =
    "invalid stamp_templates JSON: missing field `fields` at line 1 column 26";

}  // namespace

TEST(ResolveTemplates, JobThenOrganizationThenDefaultWithoutFallThroughPastBadText) {
  struct Case {
    Stored job, org, app;
    const char* expected;
  };
  // The first level that is not NULL decides, and unreadable text there is an error even when a
  // lower level is fine: a bad job over a good organization gives kBadMessage. Levels below the
  // deciding one don't matter, so the first row passes with bad text in both. When all are empty,
  // the built-in set with "{event_id}" is used.
  const Case cases[] = {
      {Stored::OwnSet, Stored::BadText, Stored::BadText, "job:job"},
      {Stored::BadText, Stored::OwnSet, Stored::OwnSet, kBadMessage},
      {Stored::Null, Stored::OwnSet, Stored::BadText, "organization:org"},
      {Stored::Null, Stored::BadText, Stored::OwnSet, kBadMessage},
      {Stored::Null, Stored::Null, Stored::OwnSet, "app_default:app"},
      {Stored::Null, Stored::Null, Stored::BadText, kBadMessage},
      {Stored::Null, Stored::Null, Stored::MissingRow, "app_default:{event_id}"},
      // A NULL default is the built-in set, as a missing row is.
      {Stored::Null, Stored::Null, Stored::Null, "app_default:{event_id}"},
  };
  for (const auto& c : cases) {
    // A new database per case, since app_default() may delete the settings row.
    Fixture f;
    f.app_default(c.app);
    int64_t job = f.job(text_of(c.job, kJobSet), text_of(c.org, kOrgSet));
    // The enum has no stream output, so a failure prints the levels as digits: Null, BadText,
    // OwnSet shows as 120.
    EXPECT_EQ(outcome(resolve_job_templates(f.db.pool(), job)), c.expected)
        << int(c.job) << int(c.org) << int(c.app);
  }
}

// An unknown job is an error, whereas an unknown organization is treated like one without
// templates and gets the default.
TEST(ResolveTemplates, MissingRowsJobFailsOrganizationFallsToDefault) {
  Fixture f;
  EXPECT_EQ(outcome(resolve_job_templates(f.db.pool(), 42)), "Job 42 not found");
  auto w = f.db.pool().writer();
  EXPECT_EQ(outcome(resolve_org_templates(*w, 42)), "app_default:{event_id}");
  EXPECT_TRUE(w->exec_params("INSERT INTO organizations (name, stamp_templates) VALUES ('O', ?1)",
                             kOrgSet));
  // Resolved through the same connection that did the insert, so its last row id is the new
  // organization.
  EXPECT_EQ(outcome(resolve_org_templates(*w, w->last_insert_rowid())), "organization:org");
}

TEST(ResolveTemplates, AppDefaultReadsTheSettingAndAnswersAsPageJson) {
  Fixture f;
  f.app_default(Stored::OwnSet);
  // Returns only the set; the test supplies the source itself when it builds ResolvedTemplates.
  auto set = read_app_default_templates(*f.db.pool().writer());
  ASSERT_TRUE(set);
  // Stored fields are arrays by position, such as ["Keywords","app",true], while the page receives
  // objects with the names target, template and enabled.
  EXPECT_EQ(
      resolved_templates_json(ResolvedTemplates{TemplateSource::AppDefault, *set}).dump(),
      R"({"source":"app_default","set":{"version":1,"joiner":"|","fields":[{"target":"Keywords","template":"app","enabled":true}]}})");
}
