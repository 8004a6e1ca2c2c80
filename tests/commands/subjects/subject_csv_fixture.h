/*
 * Carries a CSV import or export test from stored rows to checked results. The constructor fixes
 * the ids that tests refer to, add and csv supply rows and input files, and the command helpers
 * take the path of such a file. Calls through run get a fresh context; ok fails the test on an
 * error and err fails it on an answer. apply hands back the raw result, so a test can examine
 * either outcome, and text_of reads a stored value without going through a command.
 */
#pragma once
// A migrated database with one organization, two categories and a subcategory, a helper that
// stores subjects with every value the CSV carries, and the CSV commands called as the
// dispatcher calls them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "commands/subjects/csv/commands.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::testing {

class SubjectCsvFixture : public CatalogFixture {
 protected:
  // The ids are written down, not read back, so these inserts must be the first into their tables
  // and keep their order. Parents come before children to satisfy the foreign keys; 'U12' hangs
  // under category 1, red.
  SubjectCsvFixture() {
    exec("INSERT INTO organizations (name) VALUES ('North'), ('South')");
    north = 1;
    south = 2;
    exec("INSERT INTO categories (organization_id, name) VALUES (1, 'Red'), (1, 'Blue')");
    red = 1;
    blue = 2;
    exec("INSERT INTO subcategories (category_id, name) VALUES (1, 'U12')");
    u12 = 1;
  }

  // Inserts with SQL, so the rules of subjects_create, such as storing an empty jersey number as
  // NULL, do not apply. The organization is the last argument, so a subject for south has to spell
  // out the other eight.
  int64_t add(const std::string& ext, const std::string& name, std::optional<int64_t> category = {},
              std::optional<int64_t> subcategory = {}, std::optional<std::string> grade = {},
              std::optional<std::string> team = {}, std::optional<std::string> jersey = {},
              bool staff = false, int64_t org = 1) {
    auto w = pool().writer();
    auto done = w->exec_params(
        "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
        "subcategory_id, grade_or_year, team_or_group, jersey_number, is_staff) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        ext, name, org, category, subcategory, grade, team, jersey, staff);
    EXPECT_TRUE(done) << (done ? "" : done.error().chain());
    // SQLite keeps the last row id per connection, so it must be asked of the same writer that did
    // the insert.
    return w->last_insert_rowid();
  }

  // The file `name` in the scratch folder, holding the header and `body`.
  std::string csv(const std::string& name, const std::string& body) {
    auto path = files / name;
    write_file(
        path,
        "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,is_staff\n" +
            body);
    return path.string();
  }

  // Runs a body as the dispatcher would; an answer written as text is read back.
  Result<Json> run(commands::EntryBody body, const std::string& command, Json args) {
    commands::CommandContext ctx(command, std::move(args), app());
    return body(ctx);
  }
  Json ok(commands::EntryBody body, const std::string& command, Json args) {
    auto r = run(body, command, std::move(args));
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  std::string err(commands::EntryBody body, const std::string& command, Json args) {
    auto r = run(body, command, std::move(args));
    EXPECT_FALSE(r) << command << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().outermost();
  }
  Json preview(const std::string& path) {
    return ok(commands::cmd_subjects_import_csv_preview, "subjects_import_csv_preview",
              {{"path", path}});
  }
  Result<Json> apply(const std::string& path) {
    return call(commands::cmd_subjects_import_csv_apply, "subjects_import_csv_apply",
                {{"path", path}});
  }
  Json export_to(const std::string& path, Json filter) {
    return ok(commands::cmd_subjects_export_csv, "subjects_export_csv",
              {{"path", path}, {"filter", filter}});
  }
  // The column name is joined into the SQL because a parameter cannot stand for a name. A NULL
  // reads as "<null>", which keeps it apart from an empty string and from "<no row>".
  std::string text_of(int64_t id, const std::string& column) {
    auto w = pool().writer();
    auto v = w->query_one(
        "SELECT COALESCE(" + column + ", '<null>') FROM subjects WHERE id = ?1",
        [](db::Statement& s) { return s.text(0); }, id);
    return v ? *v : "<no row>";
  }

  TempDir files;
  int64_t north = 0, south = 0, red = 0, blue = 0, u12 = 0;
};

}  // namespace quillmar::testing
