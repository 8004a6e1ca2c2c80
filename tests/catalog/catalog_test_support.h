/*
 * Lets a catalogue test run an ingest on a real database and look at the events it sent. The sink
 * parses and stores each event under a mutex, and the progress methods hand out copies. The cancel
 * flag is shared by the process, so it is cleared before and after each test.
 */
#pragma once
// What the catalogue tests share: a migrated database with its application, a fake mount
// table (no removable drives unless a test adds one) and the progress events sent.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "catalog/task_state.h"
#include "commands/catalog/ingest.h"
#include "core/json.h"
#include "support/fake_mounts.h"
#include "support/test_db.h"

namespace quillmar::testing {

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() : app(db.app()) {
    catalog::CATALOG_CANCEL.store(false);
    app.set_event_sink([this](std::string_view event, const std::string& payload) {
      auto json = parse_json(payload);
      std::lock_guard lock(events_mutex);
      // A payload that does not parse is kept as an empty value, so the event itself is not lost.
      events.push_back({std::string(event), json ? *json : Json()});
      // The mutex is not recursive: a callback that calls progress() or clear_events() would lock
      // up.
      if (on_event) on_event(events.back().second);
    });
  }
  ~CatalogTest() override { catalog::CATALOG_CANCEL.store(false); }

  Json ingest(const std::filesystem::path& root) {
    auto r = commands::run_catalog_ingest(app, db.pool(), root.string());
    EXPECT_TRUE(r) << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  int64_t count(const std::string& sql) {
    auto w = db.pool().writer();
    auto n = w->query_one(sql, [](db::Statement& s) { return s.int64(0); });
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
  std::vector<Json> progress() {
    std::lock_guard lock(events_mutex);
    std::vector<Json> out;
    for (auto& [name, payload] : events)
      if (name == "catalog-ingest-progress") out.push_back(payload);
    return out;
  }
  // Takes no lock itself, because progress() takes it.
  std::vector<Json> progress(const std::string& phase) {
    std::vector<Json> out;
    for (auto& e : progress())
      if (e["phase"] == phase) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex);
    events.clear();
  }

  TestDb db;
  AppHandle app;
  ScopedFakeMounts mounts;
  TempDir photos;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::function<void(const Json&)> on_event;  // called under events_mutex
};

}  // namespace quillmar::testing
