/*
 * Runs the diagnostics command on a temporary database and inspects the JSON it answers, from the
 * order of the keys to the values that stand for a failure. A local problem, such as a table that
 * cannot be counted, becomes a value inside the report, whereas a cache folder that cannot be
 * determined fails the whole command. Two more tests call the ExifTool version and system name
 * helpers directly, with small shell scripts and sample files, so their outcomes do not depend on
 * what the machine has installed.
 */
#include "commands/system/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/system_info.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The order is part of the expectation: the report's keys are compared with this list as vectors,
// so a field that is added or moved there must change here too.
const std::vector<std::string> kKeys = {"app_version",
                                        "build_profile",
                                        "identifier",
                                        "macos_version",
                                        "arch",
                                        "home",
                                        "cache_dir",
                                        "cache_exists",
                                        "cache_count",
                                        "cache_bytes",
                                        "sample_thumb",
                                        "exiftool_path",
                                        "exiftool_exists",
                                        "engine_available",
                                        "engine_coreml",
                                        "engine_recognizer",
                                        "engine_init_error",
                                        "engine_selftest",
                                        "exiftool_ver",
                                        "db_writable",
                                        "db_error",
                                        "subjects_count",
                                        "categories_count"};

// The test database's application with a program folder that holds no ExifTool of its own.
AppHandle app_of(testing::TestDb& db) {
  // Changes a copy of the paths, so the database's own application keeps its program folder. The
  // pool is shared, which lets changes made through db show up in the report.
  AppPaths paths = db.app().paths();
  paths.resource_dir = db.dir().path() / "program";
  AppHandle app(paths);
  app.manage(db.shared_pool());
  return app;
}

Json report(testing::TestDb& db) {
  commands::CommandContext ctx("diagnostics_report", Json::object(), app_of(db));
  auto r = commands::cmd_diagnostics_report(ctx);
  EXPECT_TRUE(r) << r.error().chain();
  return r ? *r : Json();
}

TEST(Diagnostics, AnswersEveryFieldInOrder) {
  testing::TestDb db;
  Json r = report(db);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, kKeys);

  EXPECT_EQ(r["build_profile"], "release");
  EXPECT_EQ(r["identifier"], "com.quillmar.desktop");
  EXPECT_EQ(r["arch"], "x86_64");
  EXPECT_TRUE(r["macos_version"].is_string());
  EXPECT_EQ(r["cache_dir"], (db.dir().path() / "cache" / "browse-thumbs").string());
  // Nothing has created the thumbnail folder yet. Its absence is reported as false, 0 and null and
  // does not fail the command.
  EXPECT_EQ(r["cache_exists"], false);
  EXPECT_EQ(r["cache_count"], 0);
  EXPECT_EQ(r["sample_thumb"], nullptr);
  // Debian's ExifTool is installed on the build machines.
  EXPECT_EQ(r["exiftool_exists"], true);
  EXPECT_TRUE(r["exiftool_ver"].get<std::string>().starts_with("OK — v")) << r["exiftool_ver"];
  // ExifTool ends its version with a newline, which must be cut off before the text goes into the
  // report.
  EXPECT_EQ(r["exiftool_ver"].get<std::string>().back() != '\n', true);
  // Whether the engine is available depends on the machine. The four fields that follow from it
  // are checked when it is missing; otherwise the test passes over them.
  if (r["engine_available"] == false) {
    EXPECT_EQ(r["engine_coreml"], false);
    EXPECT_EQ(r["engine_recognizer"], "(unavailable)");
    EXPECT_TRUE(r["engine_init_error"].is_string());
    EXPECT_EQ(r["engine_selftest"], "(engine unavailable — see init error)");
  }
  EXPECT_EQ(r["db_writable"], true);
  EXPECT_EQ(r["db_error"], nullptr);
  EXPECT_GE(r["subjects_count"].get<int64_t>(), 0);
  EXPECT_GE(r["categories_count"].get<int64_t>(), 0);
}

TEST(Diagnostics, CountsPlainFilesDirectlyInTheCacheAndFailedCountsAreMinusOne) {
  testing::TestDb db;
  fs::path thumbs = db.dir().path() / "cache" / "browse-thumbs";
  // a.jpg and b.jpg make 2 files and 5 + 3 = 8 bytes. Neither the file in sub nor the symlink may
  // count: following the link would give 3 files and 13 bytes.
  write_file(thumbs / "a.jpg", "12345");
  write_file(thumbs / "b.jpg", "123");
  write_file(thumbs / "sub" / "deep.jpg", "1234567890");
  fs::create_symlink(thumbs / "a.jpg", thumbs / "link.jpg");
  {
    // Foreign keys are switched off so that they do not stand in the way of dropping a table
    // others refer to. The inner scope gives the writer back before the report uses the pool.
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec("PRAGMA foreign_keys = OFF; DROP TABLE categories;"));
  }
  Json r = report(db);
  EXPECT_EQ(r["cache_exists"], true);
  EXPECT_EQ(r["cache_count"], 2);
  EXPECT_EQ(r["cache_bytes"], 8);
  // Directory order is not specified, so either of the two plain files may be the sample.
  std::string sample = r["sample_thumb"];
  EXPECT_TRUE(sample == (thumbs / "a.jpg").string() || sample == (thumbs / "b.jpg").string());
  // -1 cannot be mistaken for an empty table, and one failed count does not stop the other from
  // being answered.
  EXPECT_EQ(r["categories_count"], -1);
  EXPECT_GE(r["subjects_count"].get<int64_t>(), 0);
}

TEST(Diagnostics, MissingCacheFolderFailsTheReport) {
  testing::TestDb db;
  AppPaths paths;
  // Sets the data folder but no cache folder. The pool is still registered, which leaves the cache
  // location as the reason for the failure.
  paths.data_dir = db.dir().path();
  AppHandle app(paths);
  app.manage(db.shared_pool());
  commands::CommandContext ctx("diagnostics_report", Json::object(), app);
  auto r = commands::cmd_diagnostics_report(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().outermost().starts_with("cache dir: ")) << r.error().outermost();
}

TEST(Diagnostics, ExiftoolVersionOutcomes) {
  TempDir dir;
  // Writes a shell script that plays the tool. The default mode makes it executable; 0644 leaves
  // out the execute bit.
  auto script = [&](const std::string& name, const std::string& body, mode_t mode = 0755) {
    fs::path p = dir / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), mode);
    return p;
  };
  // The leading space and the trailing newline of the output are both trimmed, which gives
  // "v12.57".
  EXPECT_EQ(commands::exiftool_version_text(script("ok", "printf ' 12.57\\n'")), "OK — v12.57");
  EXPECT_EQ(commands::exiftool_version_text(script("bad", "echo 'broken lib' >&2; exit 3")),
            "EXEC FAILED (status exit code: 3): broken lib");
  // Here the script cannot be started at all, unlike the one above that runs and exits with 3. The
  // check covers the prefix and leaves the system's reason open.
  EXPECT_TRUE(commands::exiftool_version_text(script("noexec", "true", 0644))
                  .starts_with("COULD NOT EXECUTE (permissions?): "));
  // The function takes the outcome of the lookup, so a failed lookup can be passed straight in and
  // its message ends up in the text.
  EXPECT_EQ(
      commands::exiftool_version_text(tl::unexpected<Error>(Error("exiftool binary not found"))),
      "NOT FOUND: exiftool binary not found");
}

TEST(Diagnostics, OsReleaseNames) {
  TempDir dir;
  struct Case {
    std::string content, expected;
  };
  // Covers a value in double quotes, in single quotes and without quotes. NAME must not be taken
  // for PRETTY_NAME, so a file with NAME alone answers an empty string.
  const Case cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Plain'\n", "Plain"},
      {"PRETTY_NAME=Bare\n", "Bare"},
      {"NAME=x\n", ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "os-release", c.content);
    EXPECT_EQ(platform::os_pretty_name_from(dir / "os-release"), c.expected);
  }
  // A missing file gives the same empty string as a file without the key, so a caller cannot tell
  // the two apart.
  EXPECT_EQ(platform::os_pretty_name_from(dir / "missing"), "");
}

}  // namespace
}  // namespace quillmar
