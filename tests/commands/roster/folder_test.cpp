// Folder parents, the walk up the tree, folder roster bindings and folder template defaults.

#include <map>

#include "commands/roster/commands.h"
#include "commands/roster/folder_path.h"
#include "roster_fixture.h"

namespace quillmar::roster {

using namespace quillmar::commands;
namespace {

// The texts the walk looks up for `path` when nothing is found.
std::vector<std::string> probes_of(std::string_view path) {
  // The callback records each text and always answers false, so the walk cannot stop early and
  // runs until there is no parent left.
  std::vector<std::string> seen;
  auto r = commands::walk_up(path, [&](std::string_view t) -> Result<bool> {
    seen.emplace_back(t);
    return false;
  });
  // Two levels are checked: the walk itself succeeded, and the optional inside it is empty because
  // nothing matched.
  EXPECT_TRUE(r && !*r);
  return seen;
}

TEST(FolderWalk, LooksUpEachParentByTextRules) {
  using V = std::vector<std::string>;
  // The first probe is the path exactly as given; each later one cuts the last component. Repeated
  // and trailing slashes count as one separator, so "/Shoots//2024" leads to "/Shoots". A "." that
  // is not at the start is skipped: "a/b/." drops the dot and then b, leaving "a". A ".." is an
  // ordinary component and is not resolved, and a backslash does not separate.
  const std::pair<std::string, V> cases[] = {
      {"/Shoots/2024/Game 1", {"/Shoots/2024/Game 1", "/Shoots/2024", "/Shoots", "/"}},
      {"/Shoots/2024/", {"/Shoots/2024/", "/Shoots", "/"}},
      {"/Shoots//2024", {"/Shoots//2024", "/Shoots", "/"}},
      {"Shoots/Game", {"Shoots/Game", "Shoots"}},
      {"/Shoots/../Game", {"/Shoots/../Game", "/Shoots/..", "/Shoots", "/"}},
      {"/", {"/"}},
      {"", {""}},
      {"//srv/share/x", {"//srv/share/x", "//srv/share", "//srv", "/"}},
      {"./a/b", {"./a/b", "./a", "."}},
      {"a/./b", {"a/./b", "a"}},
      {"a/b/.", {"a/b/.", "a"}},
      {"..", {".."}},
      {"/..", {"/..", "/"}},
      {"C:\\x\\y", {"C:\\x\\y"}},
      {"D:\\Shoots\\x", {"D:\\Shoots\\x"}},
      {"/a/b\\c", {"/a/b\\c", "/a", "/"}},
      {"/a/./", {"/a/./", "/"}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(probes_of(path), want) << path;

  // The parent is a slice of the argument, not a rebuilt text.
  std::string text = "/x/y//";
  auto parent = commands::folder_parent(text);
  ASSERT_TRUE(parent);
  // Same start address, so the result points into the caller's text and is valid only as long as
  // that text lives.
  EXPECT_EQ(parent->data(), text.data());
  EXPECT_EQ(*parent, "/x");
  // The root has no parent, however many slashes it is written with; this is what ends the walk.
  EXPECT_FALSE(folder_parent("/"));
  EXPECT_FALSE(folder_parent("//"));

  // 4,000 components: one probe per level and the root.
  std::string deep;
  for (int i = 0; i < 4000; ++i) deep += "/d";
  // The full path down to "/d" makes 4,000 probes, and "/" is one more.
  EXPECT_EQ(probes_of(deep).size(), 4001u);
}

using FolderCommands = testing::RosterFixture;

TEST_F(FolderCommands, EffectiveRosterStopsAtTheNearestBinding) {
  // The ids are 1, 2 and 3 in this order, and the expected texts below use these numbers.
  int64_t top = add_roster("Top"), mid = add_roster("Mid"), own = add_roster("Own");
  auto upsert = [&](const std::string& path, int64_t roster, bool cascade) {
    ok(commands::cmd_roster_binding_upsert, "roster_binding_upsert",
       Json{{"input", {{"folder_path", path}, {"roster_id", roster}, {"cascade", cascade}}}});
  };
  upsert("/S", top, true);
  // The middle binding does not cascade, which sets up the case where the nearest ancestor has a
  // binding but passes nothing down.
  upsert("/S/2024", mid, false);
  upsert("/S/2024/Game 1", own, false);
  auto effective = [&](const std::string& path) {
    return ok(commands::cmd_roster_effective_for_folder, "roster_effective_for_folder",
              Json{{"folderPath", path}})
        .dump();
  };
  // The folder's own binding applies although its cascade is false, since that flag matters only
  // to folders below. A direct hit has no inherited_from.
  EXPECT_EQ(effective("/S/2024/Game 1"), R"({"roster_id":3,"inherited_from":null})");
  // The walk stops at "/S/2024" and does not go on to "/S". The answer names that folder but gives
  // no roster, because its binding does not cascade.
  EXPECT_EQ(effective("/S/2024/Game 2/x"), R"({"roster_id":null,"inherited_from":"/S/2024"})");
  EXPECT_EQ(effective("/S/2025/a"), R"({"roster_id":1,"inherited_from":"/S"})");
  EXPECT_EQ(effective("/S/"), R"({"roster_id":null,"inherited_from":null})");  // exact text only
  // Case matters: "/s" does not find the binding of "/S".
  EXPECT_EQ(effective("/s/2025"), R"({"roster_id":null,"inherited_from":null})");
  EXPECT_EQ(effective("/Other"), R"({"roster_id":null,"inherited_from":null})");

  // The nearest ancestor decides: the binding above it is never probed.
  std::vector<std::string> probed;
  // Runs the same walk against the real table and notes each text it asks for. A true answer from
  // the callback ends the walk.
  auto found = commands::walk_up("/S/2024/Game 2/x", [&](std::string_view t) -> Result<bool> {
    probed.emplace_back(t);
    return count("SELECT COUNT(*) FROM folder_roster_bindings WHERE folder_path = '" +
                 std::string(t) + "'") > 0;
  });
  ASSERT_TRUE(found && *found);
  // The first star opens the result and the second the optional, which holds the matching text.
  EXPECT_EQ(**found, "/S/2024");
  EXPECT_EQ(probed, (std::vector<std::string>{"/S/2024/Game 2/x", "/S/2024/Game 2", "/S/2024"}));

  // A deleted roster takes its binding along and the walk falls back to the next ancestor.
  ok(commands::cmd_rosters_delete, "rosters_delete", Json{{"id", mid}});
  EXPECT_EQ(effective("/S/2024/Game 2/x"), R"({"roster_id":1,"inherited_from":"/S"})");
}

TEST_F(FolderCommands, BindingUpsertGetListDeleteAndRefusals) {
  int64_t a = add_roster("A"), b = add_roster("B");
  auto upsert = [&](Json input) {
    return call(commands::cmd_roster_binding_upsert, "roster_binding_upsert",
                Json{{"input", std::move(input)}});
  };
  ASSERT_TRUE(upsert({{"folder_path", "/x"}, {"roster_id", a}, {"cascade", true}}));
  // Moves both times far into the past, so that a refreshed updated_at cannot equal the old value
  // even if both upserts fall within the same second.
  exec(
      "UPDATE folder_roster_bindings SET created_at = '2000-01-01 00:00:00', updated_at = "
      "'2000-01-01 00:00:00'");
  // A second upsert on the same path replaces roster and cascade and renews updated_at, while
  // created_at stays.
  ASSERT_TRUE(upsert({{"folder_path", "/x"}, {"roster_id", b}, {"cascade", false}}));
  Json got = ok(commands::cmd_roster_binding_get, "roster_binding_get", Json{{"folderPath", "/x"}});
  EXPECT_EQ(got["roster_id"], b);
  EXPECT_EQ(got["cascade"], false);
  EXPECT_EQ(got["created_at"], "2000-01-01 00:00:00");
  EXPECT_NE(got["updated_at"], "2000-01-01 00:00:00");
  std::string keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys, "folder_path,roster_id,cascade,created_at,updated_at,");

  // Stored exactly as sent, listed in byte order.
  for (const char* p : {"", "rel/a", "/x/", "D:\\x", "D:/x", "/X"})
    ASSERT_TRUE(upsert({{"folder_path", p}, {"roster_id", a}, {"cascade", true}})) << p;
  std::string order;
  for (const auto& r : ok(commands::cmd_roster_binding_list, "roster_binding_list", Json::object()))
    order += "[" + r["folder_path"].get<std::string>() + "]";
  // "/x" and "/x/" are separate rows, as nothing is normalised. Capital X sorts before small x,
  // and "D:/x" before "D:\\x" because the slash is the smaller byte.
  EXPECT_EQ(order, "[][/X][/x][/x/][D:/x][D:\\x][rel/a]");
  // Get looks at the exact path only and does not climb to "/x"; no binding reads as null.
  EXPECT_EQ(ok(cmd_roster_binding_get, "roster_binding_get", Json{{"folderPath", "/x/y"}}), Json());

  // No roster 99 exists, so the database's foreign key refuses the row and its message is passed
  // on unchanged.
  auto r = upsert({{"folder_path", "/y"}, {"roster_id", 99}, {"cascade", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "FOREIGN KEY constraint failed");
  // Values are not converted: 1 is no boolean and 2.0 is no integer. A field that is absent has
  // its own message.
  const std::pair<Json, const char*> refusals[] = {
      {{{"folder_path", "/y"}, {"roster_id", a}, {"cascade", 1}},
       "invalid type: integer `1`, expected a boolean"},
      {{{"folder_path", "/y"}, {"roster_id", 2.0}, {"cascade", true}},
       "invalid type: floating point `2.0`, expected i64"},
      {{{"folder_path", "/y"}, {"cascade", true}}, "missing field `roster_id`"},
  };
  for (const auto& [input, why] : refusals) {
    r = upsert(input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(),
              std::string("invalid args `input` for command `roster_binding_upsert`: ") + why);
  }
  // Neither the foreign key failure nor the refused inputs may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_roster_bindings WHERE folder_path = '/y'"), 0);

  EXPECT_EQ(
      ok(commands::cmd_roster_binding_delete, "roster_binding_delete", Json{{"folderPath", "/x"}}),
      Json());
  // Deleting a binding that is already gone succeeds too.
  EXPECT_EQ(
      ok(commands::cmd_roster_binding_delete, "roster_binding_delete", Json{{"folderPath", "/x"}}),
      Json());
  EXPECT_EQ(ok(cmd_roster_binding_get, "roster_binding_get", Json{{"folderPath", "/x"}}), Json());
}

TEST_F(FolderCommands, TemplateDefaultsPerFolderAndAfterATemplateGoes) {
  int64_t s = add_template("S"), y = add_template("Y");
  // Takes the id as Json so that a value of the wrong type can be sent further down.
  auto upsert = [&](const std::string& path, Json id) {
    return call(commands::cmd_folder_template_default_upsert, "folder_template_default_upsert",
                Json{{"folderPath", path}, {"templateId", id}});
  };
  ASSERT_TRUE(upsert("/S", s));
  ASSERT_TRUE(upsert("/S/2024", s));
  // A marker that no clock would write, so finding it later proves that the upsert kept
  // created_at.
  exec("UPDATE folder_template_defaults SET created_at = 'C'");
  ASSERT_TRUE(upsert("/S/2024", y));
  auto effective = [&](const std::string& path) {
    return ok(commands::cmd_folder_template_default_effective, "folder_template_default_effective",
              Json{{"folderPath", path}});
  };
  // The answer is the bare template id. Unlike roster bindings there is no cascade flag, so a
  // default applies to every folder below until a nearer one is found.
  EXPECT_EQ(effective("/S/2024/Game 1"), y);
  EXPECT_EQ(effective("/S/2025"), s);
  EXPECT_EQ(effective("/S/2024"), y);
  EXPECT_EQ(effective("/S/"), Json());  // the first parent of "/S/" is "/"
  EXPECT_EQ(effective("/T/x"), Json());

  Json got = ok(commands::cmd_folder_template_default_get, "folder_template_default_get",
                Json{{"folderPath", "/S/2024"}});
  EXPECT_EQ(got["template_id"], y);
  EXPECT_EQ(got["created_at"], "C");
  // Three upserts touched two folders, so the second one on "/S/2024" replaced the row instead of
  // adding another.
  EXPECT_EQ(
      ok(commands::cmd_folder_template_default_list, "folder_template_default_list", Json::object())
          .size(),
      2u);

  auto r = upsert("/Z", 99);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "FOREIGN KEY constraint failed");
  r = upsert("/Z", "3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "invalid args `templateId` for command `folder_template_default_upsert`: invalid type: "
            "string \"3\", expected i64");

  // Deleting the template removes its defaults; the walk falls back to the next ancestor.
  exec("DELETE FROM roster_templates WHERE id = " + std::to_string(y));
  // With template Y gone, "/S/2024" has no default and the walk reaches "/S", which still holds S.
  EXPECT_EQ(effective("/S/2024/Game 1"), s);
  ok(commands::cmd_folder_template_default_delete, "folder_template_default_delete",
     Json{{"folderPath", "/S"}});
  ok(cmd_folder_template_default_delete, "folder_template_default_delete",
     Json{{"folderPath", "/S"}});
  // The default on "/S" was the last one, and deleting it twice is no error, so the walk now ends
  // with null.
  EXPECT_EQ(effective("/S/2024/Game 1"), Json());
  EXPECT_EQ(ok(cmd_folder_template_default_get, "folder_template_default_get",
               Json{{"folderPath", "/S"}}),
            Json());
}

}  // namespace
}  // namespace quillmar::roster
