// Starting, stopping and reporting the server; the autostart; the commands' answers.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/setup_app.h"
#include "commands/catalog_sync/commands.h"
#include "sync/device_name.h"
#include "sync/local_address.h"
#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::testing;
using namespace std::chrono_literals;
namespace cs = quillmar::sync;

namespace {

// Adds to the shared fixture a way to choose the port before a start and a look at the stored
// autostart setting, so tests can compare what was saved with what the server reports.
class SyncLifecycle : public SyncFixture {
 protected:
  // A port nothing listens on right now.
  static uint16_t free_port() {
    // Port 0 lets the system choose. The listener lives only until the return, so the number is
    // not reserved for the caller; 0 means that no bind worked.
    auto l = platform::TcpListener::bind("127.0.0.1", 0);
    return l ? l->port() : 0;
  }
  // Has to run before the start it is meant for. Tests that restart on the same port, or expect a
  // collision, need a known number here.
  void use_port(uint16_t port) {
    cs::SyncListenConfig config;
    config.address = "127.0.0.1";
    config.port = port;
    cs::set_sync_listen_config(config);
  }
  // Gives nullopt when the row is missing, which keeps "never written" apart from a stored
  // 'false'.
  std::optional<std::string> setting() {
    auto w = pool().writer();
    auto v = w->query_optional("SELECT value FROM settings WHERE key = 'catalog_sync_enabled'",
                               [](db::Statement& s) { return s.text(0); });
    return v ? *v : std::nullopt;
  }
};

TEST_F(SyncLifecycle, StartIsIdempotentAndStopReportsAtOnce) {
  uint16_t port = start();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(cs::current_sync_status().running);
  // Starting a running server counts as success, not as an error, and the unchanged port shows
  // that the first listener is still the one in use.
  EXPECT_TRUE(cs::start_catalog_sync_server(app()));
  EXPECT_EQ(cs::catalog_sync_listening_port(), port) << "a second start makes no second listener";
  cs::stop_catalog_sync_server();
  EXPECT_FALSE(cs::current_sync_status().running);
  cs::stop_catalog_sync_server();  // while draining: nothing happens
  EXPECT_FALSE(cs::current_sync_status().running);
}

TEST_F(SyncLifecycle, StatusNamesTheFixedPortAddressAndDevice) {
  // No start comes first: the port, address and device name have to be filled in for a stopped
  // server too.
  cs::CatalogSyncStatus st = cs::current_sync_status();
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.port, 48152);
  EXPECT_EQ(st.host_ip, cs::discover_local_ipv4());
  EXPECT_EQ(st.device_name, cs::local_device_name());
  // Comparing the dumped text also pins the order of the keys. The address and name go through
  // Json so that they are quoted and escaped the same way on any machine.
  EXPECT_EQ(cs::to_json(st).dump(), R"({"running":false,"port":48152,"host_ip":)" +
                                        Json(st.host_ip).dump() + R"(,"device_name":)" +
                                        Json(st.device_name).dump() + "}");
}

TEST_F(SyncLifecycle, ABusyPortGivesTheBindErrorAndLeavesNothingRunning) {
  // This listener stays open until the test ends, so the server's bind on the same port has to
  // collide.
  auto taken = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  use_port(taken->port());
  auto started = cs::start_catalog_sync_server(app());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outermost(),
            "bind port " + std::to_string(taken->port()) + ": Address already in use");
  EXPECT_FALSE(cs::current_sync_status().running);
}

TEST_F(SyncLifecycle, StopThenStartOnTheSamePortWorksOnceTheOldRunHasDrained) {
  // Both runs need the same fixed port, or the second could succeed without the first ever letting
  // go.
  uint16_t port = free_port();
  use_port(port);
  ASSERT_EQ(start(), port);
  cs::stop_catalog_sync_server();
  // While the old workers drain the port may still be held; the same start then succeeds.
  EXPECT_TRUE(eventually([&] { return bool(cs::start_catalog_sync_server(app())); }));
  EXPECT_EQ(cs::catalog_sync_listening_port(), port);
  // An answered request shows that the new run has working workers and not just a bound port.
  EXPECT_EQ(sync_get(port, "/ids", stored_token()).status, 200);
}

TEST_F(SyncLifecycle, AFailedThreadCreationStopsTheWorkersItStartedAndFreesThePort) {
  std::atomic<int> spawned{0}, finished{0};
  // Calls one to four create real threads; the fifth finds spawned at 4 and throws the error
  // std::thread itself uses when the system has no thread to give.
  cs::set_sync_thread_spawner([&](std::function<void()> body) {
    if (spawned.load() == 4)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++spawned;
    // The wrapper counts a worker as finished only after its body has returned.
    return std::thread([&, body = std::move(body)] {
      body();
      ++finished;
    });
  });
  uint16_t port = free_port();
  use_port(port);
  auto started = cs::start_catalog_sync_server(app());
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().outermost().find("unavailable"), std::string::npos)
      << started.error().outermost();
  EXPECT_EQ(spawned.load(), 4);
  // Nothing waits between the failed start and this check, so a count of 4 means the start itself
  // joined the workers before it returned the error.
  EXPECT_EQ(finished.load(), 4) << "the started workers were waited for";
  EXPECT_FALSE(cs::current_sync_status().running);
  EXPECT_TRUE(platform::TcpListener::bind("127.0.0.1", port)) << "the port is free again";
  // The spawner refers to this test's local counters, and spawned is still 4, so with it in place
  // the next start would fail again.
  cs::set_sync_thread_spawner(nullptr);
  EXPECT_EQ(start(), port);
}

TEST_F(SyncLifecycle, AServerWhoseWorkersAllEndedIsNotRunningAndCanStartAgain) {
  LogCapture logs;
  uint16_t port = start();
  cs::catalog_sync_fail_receives_for_testing();
  // The workers end on their own threads, hence the wait. The warnings are counted right after it,
  // so they must be logged before the status turns to not running.
  EXPECT_TRUE(eventually([] { return !cs::current_sync_status().running; }));
  EXPECT_EQ(logs.count_containing("WARN catalog sync recv: receiving failed"), 8u);
  EXPECT_FALSE(raw_exchange(port, get_request("/ids", {})).ok) << "the old port is closed";
  // No stop was called in between: a run that ended by itself must not block the next start.
  uint16_t again = start();
  ASSERT_NE(again, 0);
  EXPECT_TRUE(cs::current_sync_status().running);
  EXPECT_EQ(sync_get(again, "/ids", stored_token()).status, 200);
}

TEST_F(SyncLifecycle, TheFirstStartMakesAndStoresATokenWithOneWarning) {
  // The capture has to exist before the start, which is when the token is made and the warning
  // logged.
  LogCapture logs;
  start();
  std::string token = stored_token();
  EXPECT_TRUE(cs::is_pairing_token(token)) << token;
  cs::stop_catalog_sync_server();
  // Asking again after a stop must return the stored token; a newly made one would differ and
  // raise the warning count below to 2.
  auto again = cs::get_or_create_pairing_token();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, token);
  EXPECT_EQ(logs.count_containing("catalog sync: no stored pairing token — minting a new one; any "
                                  "previously paired phone must "
                                  "re-scan"),
            1u);
}

TEST_F(SyncLifecycle, ATokenThatCouldNotBeSavedIsNotHandedOut) {
  // The secrets file cannot be replaced once a folder stands in its place.
  std::filesystem::path file = dir() / "secrets.dat";
  // The file has to go first, since a directory cannot be created over an existing file.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  auto started = cs::start_catalog_sync_server(app());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outermost(), "writing " + file.string());
  EXPECT_FALSE(cs::current_sync_status().running);
  // The read itself succeeds and its inner value is empty, which means "no token" rather than
  // "store failed".
  auto kept = secrets::secrets_get(cs::kTokenSecretName);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept) << "the unsaved token stays out of the store's memory";
  EXPECT_FALSE(cs::start_catalog_sync_server(app()))
      << "a second start does not serve an unsaved token";
}

TEST_F(SyncLifecycle, WithoutASecretsStoreTheStartFails) {
  secrets::reset_for_testing();
  auto started = cs::start_catalog_sync_server(app());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outermost(), "secrets store not initialised");
}

TEST_F(SyncLifecycle, AutostartOnlyForTheExactTextTrue) {
  // Near misses in case, form and spacing, plus the empty text. Each pass overwrites the same row
  // through the upsert.
  for (const char* value : {"True", "TRUE", "1", "true ", ""}) {
    exec(std::string("INSERT INTO settings (key, value) VALUES ('catalog_sync_enabled', '") +
         value + "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    app::autostart_catalog_sync(app(), pool(), app::default_setup_steps());
    EXPECT_FALSE(cs::current_sync_status().running) << "'" << value << "'";
  }
  // A missing row counts as off. Deleting it also lets the plain INSERT of 'true' below succeed.
  exec("DELETE FROM settings WHERE key = 'catalog_sync_enabled'");
  app::autostart_catalog_sync(app(), pool(), app::default_setup_steps());
  EXPECT_FALSE(cs::current_sync_status().running);
  exec("INSERT INTO settings (key, value) VALUES ('catalog_sync_enabled', 'true')");
  app::autostart_catalog_sync(app(), pool(), app::default_setup_steps());
  EXPECT_TRUE(cs::current_sync_status().running);
}

TEST_F(SyncLifecycle, AutostartOnABusyPortWarnsAndKeepsTheSetting) {
  LogCapture logs;
  auto taken = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  use_port(taken->port());
  exec("INSERT INTO settings (key, value) VALUES ('catalog_sync_enabled', 'true')");
  app::autostart_catalog_sync(app(), pool(), app::default_setup_steps());
  EXPECT_FALSE(cs::current_sync_status().running);
  // The failure ends up as one log line with the same bind text that a direct start returns.
  EXPECT_EQ(logs.count_containing("WARN catalog sync autostart failed: bind port " +
                                  std::to_string(taken->port()) + ": Address already in use"),
            1u);
  // The setting survives, so a later autostart can try again once the port is free.
  EXPECT_EQ(setting(), "true");
}

TEST_F(SyncLifecycle, CommandsWriteTheSettingAndAnswerTheStatus) {
  auto started = call(commands::cmd_catalog_sync_start, "catalog_sync_start", Json::object());
  ASSERT_TRUE(started) << started.error().chain();
  EXPECT_EQ((*started)["running"], true);
  EXPECT_EQ((*started)["port"], 48152);
  // Collected in iteration order and compared as a vector, so a reordered answer fails as well.
  std::vector<std::string> keys;
  for (auto it = started->begin(); it != started->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "host_ip", "device_name"}));
  EXPECT_EQ(setting(), "true");
  // A second start starts nothing and writes 'true' again.
  exec("UPDATE settings SET value = 'x' WHERE key = 'catalog_sync_enabled'");
  // The row holds 'x' at this point, so the 'true' read next must come from this second call.
  EXPECT_EQ((*call(cmd_catalog_sync_start, "catalog_sync_start", Json::object()))["running"], true);
  EXPECT_EQ(setting(), "true");

  auto status = call(commands::cmd_catalog_sync_status, "catalog_sync_status", Json::object());
  EXPECT_EQ((*status)["running"], true);

  auto stopped = call(commands::cmd_catalog_sync_stop, "catalog_sync_stop", Json::object());
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["running"], false);
  // Stopping stores 'false' instead of deleting the row; a repeated stop still gives a normal
  // answer.
  EXPECT_EQ(setting(), "false");
  EXPECT_EQ((*call(cmd_catalog_sync_stop, "catalog_sync_stop", Json::object()))["running"], false);
}

TEST_F(SyncLifecycle, AFailedStartAnswersItsErrorAndWritesNoSetting) {
  auto taken = platform::TcpListener::bind("127.0.0.1", 0);
  use_port(taken->port());
  auto started = call(commands::cmd_catalog_sync_start, "catalog_sync_start", Json::object());
  ASSERT_FALSE(started);
  // rfind with position 0 is a prefix test: 0 means the text starts with "bind port ".
  EXPECT_EQ(started.error().outermost().rfind("bind port ", 0), 0u);
  // A failed start must not leave 'true' behind, or the autostart would act on a choice that never
  // took effect.
  EXPECT_EQ(setting(), std::nullopt);
}

}  // namespace
