// subjects_list_by_org must answer, byte for byte, the Part's statement read column by column
// into objects key by key: keys in order, nulls kept, is_staff as a boolean, names that differ
// only in case or tie.

#include <gtest/gtest.h>

#include "commands/subjects/subjects.h"
#include "db/row_reader.h"
#include "support/command_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

class SubjectListSamenessTest : public testing::CommandFixture {
 protected:
  // Builds the reference text by running the statement directly. The dump is compared as text, so
  // the order of the assignments below is the expected key order, and moving one of them changes
  // the reference.
  std::string plain(int64_t org) {
    auto w = pool().writer();
    auto st = w->prepare(
        "SELECT id, external_id, display_name, organization_id, grade_or_year, team_or_group, "
        "is_staff, notes, category_id, subcategory_id, thumbnail_path, jersey_number, "
        "created_at, updated_at FROM subjects WHERE organization_id = ?1 ORDER BY display_name "
        "COLLATE NOCASE");
    EXPECT_TRUE(st) << st.error().chain();
    st->bind(1, org);
    Json out = Json::array();
    while (*st->step()) {
      db::RowReader r(*st);
      // Turns an empty optional into a JSON null, so the key stays in the object instead of being
      // left out. The generic parameter lets one lambda serve both text and integer columns.
      auto opt = [](auto v) { return v ? Json(*v) : Json(nullptr); };
      Json j;
      j["id"] = r.integer(0);
      j["external_id"] = r.text(1);
      j["display_name"] = r.text(2);
      j["organization_id"] = r.integer(3);
      j["grade_or_year"] = opt(r.opt_text(4));
      j["team_or_group"] = opt(r.opt_text(5));
      j["is_staff"] = r.flag(6);
      j["notes"] = opt(r.opt_text(7));
      j["category_id"] = opt(r.opt_integer(8));
      j["subcategory_id"] = opt(r.opt_integer(9));
      j["thumbnail_path"] = opt(r.opt_text(10));
      j["jersey_number"] = opt(r.opt_text(11));
      j["created_at"] = r.text(12);
      j["updated_at"] = r.text(13);
      EXPECT_FALSE(r.error);
      out.push_back(j);
    }
    return out.dump();
  }
};

TEST_F(SubjectListSamenessTest, ListByOrgAnswersAsThePartsStatementReadKeyByKey) {
  exec("INSERT INTO organizations (id, name) VALUES (1, 'North'), (2, 'South'), (3, 'Empty')");
  exec("INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Team')");
  const char* names[] = {"beta",  "Alpha",        "alpha",     "BETA",
                         "Gamma", "\xC3\xA9mile", "Zed \"Z\"", ""};
  // Remainders spread the cases. i = 12 gives organization 1, the name "Gamma 2", a NULL grade and
  // is_staff 0. i = 8 and i = 16 both give organization 1 the bare name "beta", a tie that ORDER
  // BY leaves open and that both sides must break alike.
  for (int i = 1; i <= 120; ++i) {
    std::string n = std::to_string(i);
    exec(
        "INSERT INTO subjects (id, external_id, display_name, organization_id, grade_or_year, "
        "team_or_group, is_staff, notes, category_id, thumbnail_path, jersey_number) VALUES (" +
        n + ", 'E" + n + "', '" + names[i % 8] + (i % 3 ? "" : " " + std::to_string(i % 5)) +
        "', " + std::to_string(1 + i % 2) + ", " + (i % 4 ? "'Year " + n + "'" : "NULL") + ", " +
        (i % 5 ? "NULL" : "'Reds'") + ", " + std::to_string(i % 3) + ", " +
        (i % 6 ? "NULL" : "'note\nline'") + ", " + (i % 2 ? "5" : "NULL") + ", " +
        (i % 7 ? "NULL" : "'/t/" + n + ".jpg'") + ", " + (i % 3 ? "'" + n + "'" : "NULL") + ")");
  }
  // Even ids go to organization 1 and odd ids to 2, so each holds 60 of the 120 subjects.
  // Organization 3 exists without subjects and 4 has no row; both must answer an empty list.
  for (int64_t org : {1, 2, 3, 4}) {
    auto got =
        call(commands::cmd_subjects_list_by_org, "subjects_list_by_org", {{"organizationId", org}});
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(got->dump(), plain(org)) << org;
    EXPECT_EQ(got->size(), org < 3 ? 60u : 0u);
  }
}

}  // namespace
}  // namespace quillmar
