// Organizations, subjects, categories and subcategories through their command bodies on a
// real migrated database.

#include <gtest/gtest.h>

#include "commands/subjects/categories.h"
#include "commands/subjects/organizations.h"
#include "commands/subjects/subject_lists.h"
#include "commands/subjects/subjects.h"
#include "support/command_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

// Wraps the create commands so that a test gets the new id back. The helpers go through the
// command bodies and not through SQL, so a broken create command also shows up in tests that
// merely need rows.
class RecordsTest : public testing::CommandFixture {
 protected:
  int64_t org(const std::string& name) {
    return ok(commands::cmd_organizations_create, "organizations_create",
              {{"payload", {{"name", name}}}})["id"]
        .get<int64_t>();
  }
  int64_t category(int64_t org_id, const std::string& name) {
    return ok(commands::cmd_categories_create, "categories_create",
              {{"payload", {{"organization_id", org_id}, {"name", name}}}})["id"]
        .get<int64_t>();
  }
  int64_t subcategory(int64_t cat_id, const std::string& name) {
    return ok(commands::cmd_subcategories_create, "subcategories_create",
              {{"payload", {{"category_id", cat_id}, {"name", name}}}})["id"]
        .get<int64_t>();
  }
  // Leaving out category or subcategory sends an explicit null in the payload, which the command
  // stores as no category. The two are independent here: a subject can have a subcategory without
  // a category.
  int64_t subject(int64_t org_id, const std::string& ext, const std::string& name,
                  Json category = nullptr, Json subcategory = nullptr) {
    return ok(commands::cmd_subjects_create, "subjects_create",
              {{"payload",
                {{"external_id", ext},
                 {"display_name", name},
                 {"organization_id", org_id},
                 {"is_staff", false},
                 {"category_id", category},
                 {"subcategory_id", subcategory}}}})["id"]
        .get<int64_t>();
  }
  // Keeps the order of the list, so tests can check sorting by comparing whole vectors.
  std::vector<std::string> names(const Json& list, const char* key = "display_name") {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key].get<std::string>());
    return out;
  }
};

TEST_F(RecordsTest, RecordsAnswerTheirKeysInOrder) {
  int64_t o = org("North High");
  Json got = ok(commands::cmd_organizations_get, "organizations_get", {{"id", o}});
  // Collects the keys in iteration order. Comparing them as a vector makes the test fail for a key
  // that is missing, extra or moved.
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "org_type", "notes", "stamp_templates",
                                            "created_at", "updated_at"}));
  EXPECT_TRUE(got["stamp_templates"].is_null());
  // A record that was just created has not been updated yet, so both stamps must match exactly.
  EXPECT_EQ(got["created_at"], got["updated_at"]);

  int64_t c = category(o, "Varsity");
  // Two empty strings go in and meet different rules: grade_or_year comes back as "", while
  // jersey_number comes back as null.
  Json s = ok(commands::cmd_subjects_create, "subjects_create",
              {{"payload",
                {{"external_id", "P-1"},
                 {"display_name", "Ann"},
                 {"organization_id", o},
                 {"grade_or_year", ""},
                 {"is_staff", true},
                 {"category_id", c},
                 {"jersey_number", ""}}}});
  keys.clear();
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "external_id", "display_name", "organization_id",
                                            "grade_or_year", "team_or_group", "is_staff", "notes",
                                            "category_id", "subcategory_id", "thumbnail_path",
                                            "jersey_number", "created_at", "updated_at"}));
  EXPECT_EQ(s["grade_or_year"], "");
  EXPECT_TRUE(s["jersey_number"].is_null()) << "an empty jersey number is stored as NULL";
  EXPECT_EQ(s["is_staff"], true);
  EXPECT_EQ(s["category_id"], c);

  // A stored is_staff of 2 reads as true; a NULL in a required column fails the read.
  exec("UPDATE subjects SET is_staff = 2");
  EXPECT_EQ(ok(commands::cmd_subjects_get, "subjects_get", {{"id", s["id"]}})["is_staff"], true);
  // Stores a one-byte blob. SQLite's column affinity leaves blobs as they are, so the text read of
  // column index 1 meets the wrong type, and the command fails instead of answering a converted
  // value.
  exec("UPDATE subjects SET external_id = x'35'");
  EXPECT_EQ(err(commands::cmd_subjects_get, "subjects_get", {{"id", s["id"]}}),
            "Invalid column type Blob at index: 1, name: external_id");
}

TEST_F(RecordsTest, UpdatesOverwriteEveryColumnAndReadBack) {
  int64_t o = org("Club");
  // An update without stamp_templates drops the override (kept as written).
  ok(commands::cmd_organizations_update, "organizations_update",
     {{"payload", {{"id", o}, {"name", "Club"}, {"stamp_templates", "not json {"}}}});
  EXPECT_EQ(
      ok(commands::cmd_organizations_get, "organizations_get", {{"id", o}})["stamp_templates"],
      "not json {");
  // An absent optional is written as NULL and not skipped, so a caller has to send back the values
  // it wants to keep.
  Json u = ok(cmd_organizations_update, "organizations_update",
              {{"payload", {{"id", o}, {"name", "Club 2"}, {"notes", "n"}}}});
  EXPECT_TRUE(u["stamp_templates"].is_null());
  EXPECT_EQ(u["notes"], "n");

  int64_t c = category(o, "A");
  int64_t s = subject(o, "X", "Xavier", c);
  // Set through SQL because the subject helper does not send these two columns. They part ways in
  // the update below: notes is cleared when the payload leaves it out, while thumbnail_path
  // survives.
  exec("UPDATE subjects SET notes = 'old', thumbnail_path = '/t.jpg'");
  Json su = ok(commands::cmd_subjects_update, "subjects_update",
               {{"payload",
                 {{"id", s},
                  {"external_id", "X2"},
                  {"display_name", "Xav"},
                  {"is_staff", false},
                  {"organization_id", 999},
                  {"jersey_number", "7"}}}});
  EXPECT_EQ(su["organization_id"], o) << "the organization never changes";
  EXPECT_TRUE(su["notes"].is_null());
  // The subject was created in category c, so a null here shows that an update without category_id
  // takes the subject out of its category.
  EXPECT_TRUE(su["category_id"].is_null());
  EXPECT_EQ(su["thumbnail_path"], "/t.jpg");
  EXPECT_EQ(su["jersey_number"], "7");

  Json cu = ok(commands::cmd_categories_update, "categories_update",
               {{"payload", {{"id", c}, {"name", "B"}}}});
  EXPECT_TRUE(cu["description"].is_null());

  // One update aimed at an id that has no row. The message is compared exactly, including the
  // capital in "Organization" and "Subject" and the lower case of the two category messages.
  struct Missing {
    CommandBody body;
    const char* name;
    Json payload;
    const char* message;
  };
  // The payloads carry the required fields, so decoding succeeds and the failure comes from the
  // missing row. Leaving one out would produce a "missing field" message instead.
  for (const auto& m : std::vector<Missing>{
           {cmd_organizations_update,
            "organizations_update",
            {{"id", 42}, {"name", "n"}},
            "Organization 42 not found after update"},
           {cmd_subjects_update,
            "subjects_update",
            {{"id", 42}, {"external_id", "e"}, {"display_name", "d"}, {"is_staff", false}},
            "Subject 42 not found after update"},
           {cmd_categories_update,
            "categories_update",
            {{"id", 42}, {"name", "n"}},
            "category 42 not found after update"},
           {commands::cmd_subcategories_update,
            "subcategories_update",
            {{"id", 42}, {"name", "n"}},
            "subcategory 42 not found after update"},
       })
    EXPECT_EQ(err(m.body, m.name, {{"payload", m.payload}}), m.message);

  // Unknown ids: get answers null, delete answers null.
  EXPECT_TRUE(ok(commands::cmd_organizations_get, "organizations_get", {{"id", 777}}).is_null());
  EXPECT_TRUE(ok(commands::cmd_subjects_get, "subjects_get", {{"id", 777}}).is_null());
  EXPECT_TRUE(
      ok(commands::cmd_organizations_delete, "organizations_delete", {{"id", 777}}).is_null());
  EXPECT_TRUE(ok(commands::cmd_subjects_delete, "subjects_delete", {{"id", 777}}).is_null());
  EXPECT_TRUE(ok(commands::cmd_categories_delete, "categories_delete", {{"id", 777}}).is_null());
  EXPECT_TRUE(
      ok(commands::cmd_subcategories_delete, "subcategories_delete", {{"id", 777}}).is_null());
}

// Constraint failures must reach the caller in SQLite's own words. Index and column names are part
// of those words, so renaming them in the schema changes the texts expected here.
TEST_F(RecordsTest, DatabaseRefusalsKeepTheEngineText) {
  int64_t o = org("O");
  int64_t c = category(o, "Team");
  subject(o, "P-1", "One", c);
  // Organization, external id and category all match the first subject, so the unique index
  // refuses the row. SQLite names the index and not its columns when the index contains an
  // expression; the categories refusal further down lists its columns.
  EXPECT_EQ(err(commands::cmd_subjects_create, "subjects_create",
                {{"payload",
                  {{"external_id", "P-1"},
                   {"display_name", "Two"},
                   {"organization_id", o},
                   {"is_staff", false},
                   {"category_id", c}}}}),
            "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'");
  // Same external id in another category is allowed.
  subject(o, "P-1", "Three");
  // Organization 555 has no row. SQLite's foreign key message names neither table nor column, so
  // the unknown category 999 below gives the same text.
  EXPECT_EQ(err(commands::cmd_subjects_create, "subjects_create",
                {{"payload",
                  {{"external_id", "Q"},
                   {"display_name", "Q"},
                   {"organization_id", 555},
                   {"is_staff", false}}}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(err(commands::cmd_categories_create, "categories_create",
                {{"payload", {{"organization_id", o}, {"name", "Team"}}}}),
            "UNIQUE constraint failed: categories.organization_id, categories.name");
  category(o, "team");  // case differs: another name
  EXPECT_EQ(err(commands::cmd_subcategories_create, "subcategories_create",
                {{"payload", {{"category_id", 999}, {"name", "x"}}}}),
            "FOREIGN KEY constraint failed");
}

// Runs a table of raw arguments against one database. Cases with an empty message must succeed and
// may add records; the others must fail with exactly the given text and leave the numbers of
// subjects and organizations unchanged.
TEST_F(RecordsTest, PayloadDecodeTable) {
  struct Case {
    CommandBody body;
    const char* name;
    Json args;
    const char* message;  // "" = decodes and runs
  };
  // The array form of a subject payload, matched by position: the third value is the organization
  // id and the sixth is the is_staff flag.
  Json full_array =
      Json::array({"E", "D", 1, nullptr, nullptr, false, nullptr, nullptr, nullptr, nullptr});
  // Copies of the full array bracket the accepted length. Nine values are refused with the
  // struct's name and size, and eleven are refused even though the extra value is null.
  Json short_array = full_array;
  short_array.erase(short_array.size() - 1);
  Json long_array = full_array;
  long_array.push_back(nullptr);
  // Has to run before the cases. Without this row the first case would still decode, but its
  // insert would then fail on the foreign key.
  org("first");  // id 1 for the array forms
  // The cases show that decoding does not convert between types: the integer 1 is not a boolean,
  // 1.0 and "7" are not an i64, and a map is not a string. One bad element in the ids of a bulk
  // delete rejects the whole call.
  const std::vector<Case> cases = {
      {commands::cmd_subjects_create, "subjects_create", {{"payload", full_array}}, ""},
      {cmd_subjects_create,
       "subjects_create",
       {{"payload", short_array}},
       "invalid args `payload` for command `subjects_create`: invalid length 9, expected struct "
       "NewSubject with 10 elements"},
      {cmd_subjects_create,
       "subjects_create",
       {{"payload", long_array}},
       "invalid args `payload` for command `subjects_create`: invalid length 11, expected fewer "
       "elements in array"},
      {cmd_subjects_create,
       "subjects_create",
       {{"payload",
         {{"external_id", "a"}, {"display_name", "b"}, {"organization_id", 1}, {"is_staff", 1}}}},
       "invalid args `payload` for command `subjects_create`: invalid type: integer `1`, expected "
       "a boolean"},
      {cmd_subjects_create,
       "subjects_create",
       {{"payload", {{"external_id", "a"}, {"display_name", "b"}, {"organization_id", 1}}}},
       "invalid args `payload` for command `subjects_create`: missing field `is_staff`"},
      {cmd_subjects_create,
       "subjects_create",
       {},
       "invalid args `payload` for command `subjects_create`: command subjects_create missing "
       "required key payload"},
      {cmd_subjects_create,
       "subjects_create",
       {{"payload", "x"}},
       "invalid args `payload` for command `subjects_create`: invalid type: string \"x\", "
       "expected struct NewSubject"},
      {commands::cmd_subjects_get,
       "subjects_get",
       {{"id", 1.0}},
       "invalid args `id` for command `subjects_get`: invalid type: floating point `1.0`, "
       "expected i64"},
      {cmd_subjects_get,
       "subjects_get",
       {{"id", "7"}},
       "invalid args `id` for command `subjects_get`: invalid type: string \"7\", expected i64"},
      // Null and absent optionals both mean absent; unknown keys are ignored.
      {commands::cmd_organizations_create,
       "organizations_create",
       {{"payload", {{"name", "n"}, {"org_type", nullptr}, {"colour", "red"}}}},
       ""},
      {cmd_organizations_create,
       "organizations_create",
       {{"payload", Json::array({"n"})}},
       "invalid args `payload` for command `organizations_create`: invalid length 1, expected "
       "struct NewOrganization with 3 elements"},
      {commands::cmd_organizations_update,
       "organizations_update",
       {{"payload", {{"id", 1}, {"name", "n"}, {"stamp_templates", {{"version", 1}}}}}},
       "invalid args `payload` for command `organizations_update`: invalid type: map, expected a "
       "string"},
      {commands::cmd_categories_create,
       "categories_create",
       {{"payload", Json::array({1, "n", nullptr})}},
       ""},
      {commands::cmd_subcategories_update,
       "subcategories_update",
       {{"payload", Json::array({1, "n", nullptr})}},
       "invalid args `payload` for command `subcategories_update`: invalid length 3, expected "
       "struct UpdateSubcategory with 4 elements"},
      {commands::cmd_subjects_delete_bulk,
       "subjects_delete_bulk",
       {{"ids", Json::array({1, "2"})}},
       "invalid args `ids` for command `subjects_delete_bulk`: invalid type: string \"2\", "
       "expected i64"},
  };
  for (const auto& c : cases) {
    // Measured anew for each case because successful ones add rows. A failed case is then compared
    // with the state just before its own call.
    int64_t before =
        count("SELECT COUNT(*) FROM subjects") + count("SELECT COUNT(*) FROM organizations");
    auto r = call(c.body, c.name, c.args);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(r) << c.args.dump() << ": " << (r ? "" : r.error().chain());
    } else {
      // A fatal check, because the next line reads r.error(), which is there only when the call
      // failed. A case that wrongly succeeds therefore ends the test.
      ASSERT_FALSE(r) << c.args.dump();
      EXPECT_EQ(r.error().chain(), c.message);
      EXPECT_EQ(before, count("SELECT COUNT(*) FROM subjects") +
                            count("SELECT COUNT(*) FROM organizations"));
    }
  }
}

TEST_F(RecordsTest, SortsAndPrefixes) {
  std::vector<std::string> input = {"beta", "Émile", "Alpha", "", "alpha"};
  int64_t o = org("O");
  // Each name is used for an organization and for a subject of "O", so both list commands are
  // checked against the same ordering. The external ids carry the index and stay distinct.
  for (size_t i = 0; i < input.size(); ++i) {
    org(input[i]);
    subject(o, "id" + std::to_string(i), input[i]);
  }
  // NOCASE folds ASCII only: "Émile" sorts by its bytes, after every ASCII letter.
  auto orgs =
      names(ok(commands::cmd_organizations_list, "organizations_list", Json::object()), "name");
  // The organization "O" is in the list too, between "beta" and "Émile". Taking it out leaves the
  // five input names at known positions.
  orgs.erase(std::find(orgs.begin(), orgs.end(), "O"));
  ASSERT_EQ(orgs.size(), 5u);
  EXPECT_EQ(orgs[0], "");
  // "Alpha" and "alpha" are equal under NOCASE, so their order is not fixed. The half-open range
  // covers positions 1 and 2 and compares them as a set; the subject checks below leave those two
  // positions out.
  EXPECT_EQ(std::set<std::string>(orgs.begin() + 1, orgs.begin() + 3),
            (std::set<std::string>{"Alpha", "alpha"}));
  EXPECT_EQ(orgs[3], "beta");
  EXPECT_EQ(orgs[4], "Émile");
  auto subs = names(
      ok(commands::cmd_subjects_list_by_org, "subjects_list_by_org", {{"organizationId", o}}));
  EXPECT_EQ(subs[0], "");
  EXPECT_EQ(subs[3], "beta");
  EXPECT_EQ(subs[4], "Émile");

  // Five subjects go into P. P-1 occurs twice, which the unique index permits because the
  // categories differ. The sixth subject, ab-9, belongs to O and would turn up under "ab" if the
  // organization filter were lost.
  int64_t p = org("P");
  int64_t c1 = category(p, "c1");
  int64_t c2 = category(p, "c2");
  subject(p, "ab-2", "a");
  subject(p, "AB-1", "b");
  subject(p, "P-1", "c", c1);
  subject(p, "P-1", "d", c2);
  subject(p, "ax7", "e");
  subject(o, "ab-9", "other org");
  // Answers the external ids of P for a prefix, in the order the command gives them. The matching
  // behaves like SQL's LIKE: "ab" also finds "AB-1", because ASCII case is ignored.
  auto prefix = [&](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& v :
         ok(commands::cmd_subjects_external_ids_with_prefix, "subjects_external_ids_with_prefix",
            {{"organizationId", p}, {"prefix", text}}))
      out.push_back(v.get<std::string>());
    return out;
  };
  EXPECT_EQ(prefix("ab"), (std::vector<std::string>{"AB-1", "ab-2"}));
  EXPECT_EQ(prefix("a_"), (std::vector<std::string>{"AB-1", "ab-2", "ax7"})) << "_ is a wildcard";
  // Duplicates are kept: the two subjects that share P-1 give two entries.
  EXPECT_EQ(prefix("P-"), (std::vector<std::string>{"P-1", "P-1"}));
  // An empty prefix matches every subject of P: ab-2, AB-1, ax7 and P-1 twice.
  EXPECT_EQ(prefix("").size(), 5u);
  EXPECT_EQ(prefix("AB-1"), (std::vector<std::string>{"AB-1"}));
}

TEST_F(RecordsTest, CategoryListsAndCounts) {
  int64_t o = org("O");
  int64_t a = category(o, "b-team");
  int64_t b = category(o, "A-team");
  int64_t sa = subcategory(a, "zeta");
  int64_t sb = subcategory(b, "Eta");
  subject(o, "1", "one", a, sa);
  subject(o, "2", "two", a);
  subject(o, "3", "three", nullptr, sb);  // subcategory without category
  subject(o, "4", "four");

  Json cats = ok(commands::cmd_categories_list, "categories_list", {{"organizationId", o}});
  EXPECT_EQ(names(cats, "name"), (std::vector<std::string>{"A-team", "b-team"}));
  // Index 0 is "A-team". The subject "three" sits in its subcategory "Eta" but has no category of
  // its own, so the category counts 0. "b-team" counts "one" and "two".
  EXPECT_EQ(cats[0]["subject_count"], 0);
  EXPECT_EQ(cats[1]["subject_count"], 2);
  EXPECT_FALSE(cats[0].contains("created_at"));
  Json subs = ok(commands::cmd_subcategories_list_by_org, "subcategories_list_by_org",
                 {{"organizationId", o}});
  EXPECT_EQ(names(subs, "name"), (std::vector<std::string>{"Eta", "zeta"}));
  EXPECT_EQ(subs[0]["subject_count"], 1);
  EXPECT_FALSE(subs[0].contains("description"));
  EXPECT_EQ(ok(commands::cmd_subcategories_list, "subcategories_list", {{"categoryId", a}}).size(),
            1u);
  // An organization without a row gives an empty array, not an error or a null.
  EXPECT_EQ(ok(cmd_categories_list, "categories_list", {{"organizationId", 999}}), Json::array());

  auto uncategorized = names(ok(commands::cmd_subjects_list_uncategorized,
                                "subjects_list_uncategorized", {{"organizationId", o}}));
  // Being uncategorized depends on the category alone, so "three" is listed in spite of its
  // subcategory.
  EXPECT_EQ(uncategorized, (std::vector<std::string>{"four", "three"}));
  EXPECT_EQ(ok(commands::cmd_subjects_count_uncategorized, "subjects_count_uncategorized",
               {{"organizationId", o}}),
            2);
  EXPECT_EQ(names(ok(commands::cmd_subjects_list_by_subcategory, "subjects_list_by_subcategory",
                     {{"subcategoryId", sb}})),
            (std::vector<std::string>{"three"}));
  EXPECT_EQ(names(ok(commands::cmd_subjects_list_by_category, "subjects_list_by_category",
                     {{"categoryId", a}})),
            (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ok(commands::cmd_subjects_count, "subjects_count", Json::object()), 4);

  // After the category goes, its subjects are uncategorized.
  ok(commands::cmd_categories_delete, "categories_delete", {{"id", a}});
  // Deleting the category keeps its subjects and clears their link to it. "one" and "two" join
  // "three" and "four", which raises the count from 2 to 4.
  EXPECT_EQ(ok(commands::cmd_subjects_count_uncategorized, "subjects_count_uncategorized",
               {{"organizationId", o}}),
            4);
}

// The counts are correlated subqueries, evaluated per category or subcategory. Without an index
// SQLite would have to look through the subjects for each of them. The statements are written out
// here, so the test speaks for these texts; a query changed in a command needs the same change
// here.
TEST_F(RecordsTest, CountedListsUseTheSubjectIndexes) {
  auto plan = [&](const std::string& sql) {
    auto w = pool().writer();
    // Column 3 of EXPLAIN QUERY PLAN holds the readable detail, which names the index in use. The
    // bound 1 fills ?1 and need not match a row, because the statement is planned and not run.
    auto rows = w->query_all(
        "EXPLAIN QUERY PLAN " + sql, [](db::Statement& s) { return s.text(3); }, int64_t{1});
    std::string all;
    for (const auto& r : *rows) all += r + "\n";
    return all;
  };
  // Looks for the index name anywhere in the joined plan lines, so the test does not depend on the
  // rest of SQLite's wording.
  EXPECT_NE(plan("SELECT c.id, (SELECT COUNT(*) FROM subjects s WHERE s.category_id = c.id) FROM "
                 "categories c WHERE c.organization_id = ?1 ORDER BY c.sort_order, c.name COLLATE "
                 "NOCASE")
                .find("idx_subjects_category"),
            std::string::npos);
  EXPECT_NE(plan("SELECT s.id, (SELECT COUNT(*) FROM subjects sj WHERE sj.subcategory_id = s.id) "
                 "FROM subcategories s WHERE s.category_id = ?1")
                .find("idx_subjects_subcategory"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmar
