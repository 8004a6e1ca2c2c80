#pragma once
// A job photo with its subjects in a real database, and a fake ExifTool that records its
// arguments, for the stamping tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillmar::testing {

struct StampFixture {
  TestDb db;
  TempDir files;
  int64_t org = 0, job = 0;

  // Organization "Lindenhall", job "LU-FALL26" / "Fall Soccer" shot on "2026-09-14".
  StampFixture() {
    auto w = db.pool().writer();
    EXPECT_TRUE(w->exec("INSERT INTO organizations (name) VALUES ('Lindenhall')"));
    org = w->last_insert_rowid();
    EXPECT_TRUE(w->exec_params(
        "INSERT INTO jobs (external_id, name, organization_id, shoot_date) VALUES ('LU-FALL26', "
        "'Fall Soccer', ?1, '2026-09-14')",
        org));
    job = w->last_insert_rowid();
  }
  // A subject of the organization; `event_id` assigns it to the job, empty leaves it out.
  int64_t subject(const std::string& name, const std::optional<std::string>& team,
                  const std::string& event_id) {
    auto w = db.pool().writer();
    EXPECT_TRUE(w->exec_params(
        "INSERT INTO subjects (external_id, display_name, organization_id, team_or_group) VALUES "
        "(?1, ?2, ?3, ?4)",
        "ext-" + name, name, org, team));
    int64_t id = w->last_insert_rowid();
    if (!event_id.empty()) {
      EXPECT_TRUE(w->exec_params(
          "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (?1, ?2, ?3)", job,
          id, event_id));
    }
    return id;
  }
  int64_t photo(const std::string& path, const std::vector<int64_t>& subjects) {
    auto w = db.pool().writer();
    EXPECT_TRUE(
        w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (?1, ?2)", job, path));
    int64_t id = w->last_insert_rowid();
    for (int64_t s : subjects)
      EXPECT_TRUE(w->exec_params(
          "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, ?2)", id, s));
    return id;
  }
  void job_set(const std::string& set_text) {
    EXPECT_TRUE(db.pool().writer()->exec_params("UPDATE jobs SET stamp_templates = ?1", set_text));
  }

  // A fake ExifTool that writes each argument on its own line to "args.txt" and exits with
  // `exit_code` after printing `stderr_bytes` to standard error.
  std::filesystem::path fake_exiftool(int exit_code = 0, const std::string& stderr_bytes = "") {
    auto script = files / "fake-exiftool";
    write_file(files / "stderr.bin", stderr_bytes);
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (files / "args.txt").string() +
                           "'\ncat '" + (files / "stderr.bin").string() + "' >&2\nexit " +
                           std::to_string(exit_code) + "\n");
    chmod(script.c_str(), 0755);
    return script;
  }
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> out;
    std::ifstream in(files / "args.txt");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

}  // namespace quillmar::testing
