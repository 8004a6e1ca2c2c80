// The set-up hook: its order, what each failure logs, and the two fatal stops. The database
// is real (a temporary folder); the other parts are fakes.

#include "app/setup_app.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "db/pool.h"
#include "face/local/loader.h"
#include "processing/index_headshots_heal.h"
#include "processing/indexer_sweep.h"
#include "secrets/secrets.h"
#include "shell/fake_shell.h"
#include "support/temp_dir.h"

using namespace quillmar;
using namespace quillmar::shell;
using namespace quillmar::app;
using log::Level;
using quillmar::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// An engine without sessions: set-up only registers it.
struct StubEngine : face::LocalEngine {};

// The defaulted comparison covers all three fields, so comparing two lists of records checks
// level, target, text and order at once.
struct Record {
  Level level;
  std::string target, message;
  bool operator==(const Record&) const = default;
};
// GoogleTest prints a mismatched record through this operator; without it a failed comparison
// would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << log::level_name(r.level) << " " << r.target << " " << r.message;
}

// Captures records of every level while it lives.
struct CapturedLog {
  std::mutex mutex;
  std::vector<Record> records;
  // The level is opened to trace because the tests also look at Info records. The sink holds a
  // pointer to this object, so a capture must stay where it was built. The log is shared by the
  // whole process, and ending one capture clears the sink for all, so captures are not nested.
  CapturedLog() {
    log::init("trace", "never");
    log::set_sink([this](Level l, std::string_view t, std::string_view m) {
      // The text arrives as views, so it is copied into strings that stay valid after the call;
      // the lock lets records come from other threads.
      std::lock_guard lock(mutex);
      records.push_back({l, std::string(t), std::string(m)});
    });
  }
  ~CapturedLog() {
    // The sink goes first, while the members it writes to still exist; then the level returns to
    // warn.
    log::set_sink(nullptr);
    log::init("warn", "never");
  }
  // Warnings and errors, plus records of the given messages' prefixes.
  std::vector<Record> notable(std::vector<std::string> info_prefixes = {}) {
    std::lock_guard lock(mutex);
    std::vector<Record> out;
    for (const auto& r : records) {
      // Levels are ordered with the gravest lowest: Error and Warn pass this test, while Info is
      // kept only when its message starts with one of the prefixes.
      bool keep = r.level <= Level::Warn;
      for (const auto& p : info_prefixes) keep = keep || r.message.starts_with(p);
      if (keep) out.push_back(r);
    }
    // The caller gets a copy, which it may change, as the failure table does, without touching the
    // capture.
    return out;
  }
};

// Notes the install in the hook's own list before handing over to the fake, so an install that
// fails still shows its turn. The list must outlive the shell.
struct OrderedShell : FakeShell {
  std::vector<std::string>* order;
  explicit OrderedShell(std::vector<std::string>* o) : order(o) {}
  Status install_menu(const Menu& menu) override {
    order->push_back("install_menu");
    return FakeShell::install_menu(menu);
  }
};

// Fakes for every step, each noting its turn; `fail_*` makes that step fail.
struct Hook {
  // The order of the members matters: the application's paths are built from the folder, and the
  // shell takes the address of the list. Destruction runs backwards, so the application handle
  // goes before the folder that holds its database.
  TempDir dir;
  AppHandle app{AppPaths{dir / "data", dir / "cache", {}, {}}};
  std::vector<std::string> order;
  OrderedShell shell{&order};
  std::optional<std::string> sync_setting;  // stored before the sync step reads it
  std::optional<Error> fail_build_menu, fail_secrets, fail_sync, fail_engine, fail_watcher;
  bool engine_loaded = false;

  // Starts from the default steps and replaces them one by one. Each fake notes its name before it
  // may fail, so the list shows the steps that were tried, not those that succeeded. The lambdas
  // point at this hook, which must outlive the returned steps.
  SetupSteps steps() {
    SetupSteps s = default_setup_steps();
    s.build_menu = [this]() -> Result<Menu> {
      order.push_back("build_menu");
      if (fail_build_menu) return fail(*fail_build_menu);
      return build_app_menu();
    };
    s.open_database = [this](const fs::path& file) -> Result<std::shared_ptr<db::DbPool>> {
      order.push_back("open_database " + file.filename().string());
      // The real open creates and migrates the file. The setting is stored before the pool is
      // handed back, so set-up finds it when it decides about the sync, and the writer is out of
      // scope by then.
      auto pool = db::open_database(file);
      if (pool && sync_setting) {
        auto w = (*pool)->writer();
        EXPECT_TRUE(
            w->exec_params("INSERT INTO settings (key, value) VALUES ('catalog_sync_enabled', ?1)",
                           *sync_setting));
      }
      return pool;
    };
    s.init_secrets = [this](const fs::path& dir) -> Status {
      // The pool and the flag are registered before the secrets step.
      EXPECT_TRUE(app.state<db::DbPool>());
      EXPECT_TRUE(app.state<PairvaneActive>());
      order.push_back("init_secrets " + dir.filename().string());
      if (fail_secrets) return fail(*fail_secrets);
      return {};
    };
    s.start_catalog_sync = [this](const AppHandle&) -> Status {
      order.push_back("start_catalog_sync");
      if (fail_sync) return fail(*fail_sync);
      return {};
    };
    s.load_engine = [this](const AppHandle&) -> Result<std::shared_ptr<face::LocalEngine>> {
      order.push_back("load_engine");
      if (fail_engine) return fail(*fail_engine);
      engine_loaded = true;
      return std::make_shared<StubEngine>();
    };
    // This step and the next return nothing, so set-up has no failure of theirs to log and the
    // failure table has no row for them.
    s.launch_sweep = [this](const AppHandle&) { order.push_back("launch_sweep"); };
    s.heal_embeddings = [this](const AppHandle&) { order.push_back("heal_embeddings"); };
    s.install_folder_watcher = [this](const AppHandle&) -> Status {
      order.push_back("install_folder_watcher");
      if (fail_watcher) return fail(*fail_watcher);
      return {};
    };
    return s;
  }
  // Passing false hands set-up a null shell, which stands for a start without a window.
  void run(bool with_shell = true) { app::setup_app(app, with_shell ? &shell : nullptr, steps()); }
};

}  // namespace

TEST(SetupApp, StepsRunInOrderAndRegisterTheSharedState) {
  CapturedLog log;
  Hook h;
  // Without this row the sync step would be missing from the list below.
  h.sync_setting = "true";
  h.run();
  EXPECT_EQ(h.order, (std::vector<std::string>{
                         "build_menu", "install_menu", "open_database harrowick-local.db",
                         "init_secrets data", "start_catalog_sync", "load_engine", "launch_sweep",
                         "heal_embeddings", "install_folder_watcher"}));
  EXPECT_TRUE(fs::is_regular_file(h.dir / "data" / "harrowick-local.db"));
  EXPECT_TRUE(h.shell.menu());
  ASSERT_TRUE(h.app.state<PairvaneActive>());
  // Set-up registers the flag but leaves it off.
  EXPECT_FALSE(h.app.state<PairvaneActive>()->value.load());
  EXPECT_TRUE(h.app.state<db::DbPool>());
  EXPECT_TRUE(h.app.state<face::LocalEngine>());
  // An exact match: the engine's line is there, and no warning or error came with it.
  EXPECT_EQ(log.notable({"local face engine"}),
            (std::vector<Record>{
                {Level::Info, "quillmar_desktop_lib", "local face engine ready — CoreML: true"}}));
}

// Each row makes one step fail and names the records that failure leaves. The row's error is
// joined outermost context first: "no key" with the context "menu item x" is logged as "menu item
// x: no key".
TEST(SetupApp, FailureTable) {
  const std::string root = "quillmar_desktop_lib",
                    sync = "quillmar_desktop_lib::commands::catalog_sync";
  struct Case {
    const char* name;
    std::function<void(Hook&)> arrange;
    std::vector<Record> logged;  // warnings, errors and the engine's line
    bool menu_installed = true;
    bool engine_registered = false;
  } cases[] = {
      {"menu cannot be built",
       [](Hook& h) { h.fail_build_menu = Error("no key").context("menu item x"); },
       {{Level::Warn, root, "failed to build menu: menu item x: no key"}},
       false},
      {"menu cannot be installed",
       [](Hook& h) { h.shell.install_error = "no window"; },
       {{Level::Warn, root, "failed to install menu: no window"}},
       false},
      {"secrets store cannot start",
       [](Hook& h) {
         h.fail_secrets = Error("Secret Service locked").context("reading the vault key");
       },
       {{Level::Error, root,
         "failed to initialize secrets store: reading the vault key: Secret Service locked"}}},
      {"sync server does not start",
       [](Hook& h) {
         // The sync step runs only when the setting is stored, so without this line the arranged
         // failure would never happen.
         h.sync_setting = "true";
         h.fail_sync = Error("bind port 48152: Address already in use");
       },
       {{Level::Warn, sync,
         "catalog sync autostart failed: bind port 48152: Address already in use"}}},
      {"engine does not load",
       [](Hook& h) {
         // Only the outermost context reaches the log here: "loading the detector" is shown and
         // the missing model file is not. The record is Info, so it is seen only because the test
         // asks for the engine's prefix.
         h.fail_engine =
             Error("models/scrfd_10g_bnkps.onnx missing").context("loading the detector");
       },
       {{Level::Info, root,
         "local face engine unavailable — VPS path only: loading the detector"}}},
      {"watcher cannot be installed",
       [](Hook& h) { h.fail_watcher = Error("dir watcher init failed: no inotify"); },
       {{Level::Warn, root, "dir watcher install failed: dir watcher init failed: no inotify"}}},
  };
  for (auto& c : cases) {
    // A new capture and a new hook for each row keep records, folder and database of one case out
    // of the next.
    CapturedLog log;
    Hook h;
    c.arrange(h);
    h.run();
    auto logged = log.notable({"local face engine"});
    // When the engine loads, its ready line is required and then taken out, so the rows need to
    // list only what the failure adds. In the engine's own row nothing is removed.
    if (!h.fail_engine) {
      auto ready = std::find_if(logged.begin(), logged.end(), [](const Record& r) {
        return r.message == "local face engine ready — CoreML: true";
      });
      // This must end the test when the line is missing, since erasing the end iterator is
      // undefined.
      ASSERT_NE(ready, logged.end()) << c.name;
      logged.erase(ready);
    }
    EXPECT_EQ(logged, c.logged) << c.name;
    EXPECT_EQ(h.shell.menu().has_value(), c.menu_installed) << c.name;
    EXPECT_EQ(h.app.state<face::LocalEngine>() != nullptr, !h.fail_engine.has_value()) << c.name;
    // Whatever failed, every later step still ran and the shared state is there.
    EXPECT_EQ(h.order.back(), "install_folder_watcher") << c.name;
    EXPECT_TRUE(h.app.state<db::DbPool>()) << c.name;
    EXPECT_TRUE(h.app.state<PairvaneActive>()) << c.name;
  }
}

// The stored text is compared as it stands, with no trimming and no folding of case: "true " and
// "TRUE" both leave the sync off. An empty optional stores no row at all.
TEST(SetupApp, SyncStartsOnlyForExactlyTrue) {
  struct Case {
    std::optional<std::string> stored;
    bool started;
  } cases[] = {{std::nullopt, false}, {"true", true},   {"TRUE", false},  {"True", false},
               {"1", false},          {"true ", false}, {" true", false}, {"false", false}};
  for (const auto& c : cases) {
    CapturedLog log;
    Hook h;
    h.sync_setting = c.stored;
    h.run();
    bool started = std::find(h.order.begin(), h.order.end(), "start_catalog_sync") != h.order.end();
    EXPECT_EQ(started, c.started) << (c.stored ? "\"" + *c.stored + "\"" : "no row");
    // A value that is not accepted counts as off and is not reported.
    EXPECT_TRUE(log.notable().empty()) << (c.stored ? *c.stored : "no row");
  }
}

TEST(SetupApp, WithoutSecretsTheSyncStartGetsAnErrorValue) {
  CapturedLog log;
  Hook h;
  h.sync_setting = "true";
  h.fail_secrets = Error("no credential store");
  // The steps are taken as a copy, so one can be replaced before set-up receives them.
  auto steps = h.steps();
  // The real store, never initialised in this program, answers with an error, not an abort.
  steps.start_catalog_sync = [](const AppHandle&) -> Status {
    auto store = secrets::store();
    if (!store) return fail(store.error());
    return {};
  };
  app::setup_app(h.app, &h.shell, steps);
  auto logged = log.notable();
  // The first record is the secrets failure itself, the second the sync's. Set-up goes on to the
  // sync although the secrets step failed.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], (Record{Level::Warn, "quillmar_desktop_lib::commands::catalog_sync",
                               "catalog sync autostart failed: secrets store not initialised"}));
}

TEST(SetupApp, WithoutAWindowTheMenuStepIsSkipped) {
  CapturedLog log;
  Hook h;
  h.run(false);
  // With no shell the menu is not even built, so the database comes first.
  EXPECT_EQ(h.order.front(), "open_database harrowick-local.db");
  EXPECT_TRUE(log.notable().empty());
}

TEST(SetupAppDeathTest, FatalStops) {
  // The threadsafe style runs the test program anew for the child instead of only forking, which
  // matters when earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty paths leave no data folder. The anchors make this line the whole of the error
  // output, so nothing may be printed before the stop.
  EXPECT_DEATH(
      {
        AppHandle app{AppPaths{}};
        app::setup_app(app, nullptr, app::default_setup_steps());
      },
      "^could not resolve app data dir\n$");
  // The hook is built inside the statement, so it belongs to the child process. This pattern has
  // no anchors and may match anywhere in the output.
  EXPECT_DEATH(
      {
        Hook h;
        auto steps = h.steps();
        steps.open_database = [](const fs::path&) -> Result<std::shared_ptr<db::DbPool>> {
          return fail(Error("file is not a database").context("migrating"));
        };
        app::setup_app(h.app, nullptr, steps);
      },
      "failed to open db: migrating: file is not a database");
}

TEST(BackgroundTasks, LogTheirSkipReasons) {
  const std::string indexer = "quillmar_desktop_lib::commands::indexer";
  const std::string heal = "quillmar_desktop_lib::processing::index_headshots";
  TempDir dir;
  {
    CapturedLog log;
    // No pool is registered on this handle, so both tasks must warn and return.
    AppHandle bare{AppPaths{}};
    processing::run_launch_sweep(bare);
    processing::run_embedding_heal(bare);
    EXPECT_EQ(log.notable(),
              (std::vector<Record>{
                  {Level::Warn, indexer, "launch_sweep: DbPool not managed yet, skipping"},
                  {Level::Warn, heal, "embedding heal: DbPool not managed yet, skipping"}}));
  }
  auto pool = db::open_database(dir / "harrowick-local.db");
  ASSERT_TRUE(pool) << pool.error().chain();
  // ExifTool from PATH (the resource folder has no binaries/).
  AppHandle app{AppPaths{dir.path(), dir.path(), dir.path(), {}}};
  // The application shares the pool, while the test keeps its own pointer to change the tables
  // between runs.
  app.manage(*pool);
  {
    CapturedLog log;
    processing::run_launch_sweep(app);
    processing::run_embedding_heal(app);
    // Both prefixes are asked for, yet only the sweep speaks: with an empty catalogue the heal
    // logs nothing.
    EXPECT_EQ(log.notable({"embedding heal", "launch_sweep"}),
              (std::vector<Record>{
                  {Level::Info, indexer, "launch_sweep: no promoted roots, nothing to sweep"}}));
  }
  {
    CapturedLog log;
    ASSERT_TRUE((*pool)->writer()->exec(
        "INSERT INTO photo_index_roots (root_path) VALUES ('/photos/2024')"));
    processing::run_launch_sweep(app);
    // Renaming the table makes the next listing of roots fail, which gives the third record.
    ASSERT_TRUE((*pool)->writer()->exec("ALTER TABLE photo_index_roots RENAME TO gone"));
    processing::run_launch_sweep(app);
    auto logged = log.notable({"launch_sweep"});
    // A root that is gone is swept as zeros and keeps its row as it was.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].message, "launch_sweep: starting over 1 root(s)");
    EXPECT_EQ(
        logged[1].message,
        "launch_sweep: done \u2014 indexed 0, skipped 0 unchanged, 0 failed across 1 root(s)");
    // The first 58 characters end inside the table's name, at "photo_i"; whatever the database
    // adds after that is left open.
    EXPECT_EQ(logged[2].message.substr(0, 58),
              "launch_sweep: failed to list roots: no such table: photo_i");
  }
}
