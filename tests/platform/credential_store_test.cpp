#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/log.h"
#include "platform/process.h"
#include "secrets/secrets.h"
#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Set in the child that runs inside a private D-Bus session with its own keyring.
constexpr const char* kInnerVar = "QUILLMAR_SECRET_SERVICE_INNER";
bool inner() {
  return std::getenv(kInnerVar) != nullptr;
}

TEST(KeyFileCredentialStore, KeepsEntriesInAPrivateFile) {
  if (inner()) GTEST_SKIP();
  TempDir dir;
  fs::path file = dir / "credentials.key";
  auto store = open_key_file_credential_store(file);
  EXPECT_EQ(store->read("secrets-vault-key").value(), std::nullopt);
  ASSERT_TRUE(store->write("secrets-vault-key", "a2V5"));
  ASSERT_TRUE(store->write("other", "x"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = open_key_file_credential_store(file);
  EXPECT_EQ(again->read("secrets-vault-key").value(), "a2V5");
  ASSERT_TRUE(again->remove("other"));
  ASSERT_TRUE(again->remove("never-there"));
  EXPECT_EQ(store->read("other").value(), std::nullopt);

  // A damaged key file is an error, never a fresh start that would replace the key.
  write_file(file, "{\"secrets-vault-key\": 5}");
  EXPECT_FALSE(store->read("secrets-vault-key"));
  EXPECT_FALSE(store->write("x", "y"));
  EXPECT_EQ(read_file(file), "{\"secrets-vault-key\": 5}");
}

// A Secret Service stand-in that holds its answers until released (or for `delay`).
class SlowCredentialStore : public MemoryCredentialStore {
 public:
  explicit SlowCredentialStore(std::optional<std::chrono::milliseconds> delay) : delay_(delay) {}
  ~SlowCredentialStore() override { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  Result<std::optional<std::string>> read(std::string_view account) override {
    hold();
    return MemoryCredentialStore::read(account);
  }
  Status write(std::string_view account, std::string_view password) override {
    hold();
    return MemoryCredentialStore::write(account, password);
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    if (delay_)
      cv_.wait_for(lock, *delay_, [&] { return released_; });
    else
      cv_.wait(lock, [&] { return released_; });
  }
  std::optional<std::chrono::milliseconds> delay_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(SystemCredentialStore, ASecretServiceThatNeverAnswersHandsOverToTheKeyFile) {
  if (inner()) GTEST_SKIP();
  TempDir data;
  auto stuck = std::make_shared<SlowCredentialStore>(std::nullopt);
  std::vector<std::string> warnings;
  log::set_sink([&](log::Level level, std::string_view, std::string_view msg) {
    if (level == log::Level::Warn) warnings.emplace_back(msg);
  });
  auto store = secret_service_over_key_file(stuck, data.path(), std::chrono::milliseconds(50));
  auto secrets = secrets::SecretsStore::open(data.path(), store);
  ASSERT_TRUE(secrets) << secrets.error().chain();
  ASSERT_TRUE((*secrets)->secrets_set("catalog_sync.token", "t"));
  log::set_sink(nullptr);
  EXPECT_TRUE(fs::exists(data / "credentials.key"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("the Secret Service did not answer within 50 ms", 0), 0u)
      << warnings[0];
  stuck->release();
  EXPECT_TRUE(stuck->entries().empty()) << "nothing reached the service after it was given up";
}

TEST(SystemCredentialStore, AKeyTheSecretServiceHoldsSurvivesALateAnswer) {
  const std::string kHeldKey = std::string(43, 'A') + "=";  // 32 zero bytes
  if (inner()) GTEST_SKIP();
  TempDir data;
  // The service holds the vault key from an earlier start but answers after the limit.
  auto late = std::make_shared<SlowCredentialStore>(std::chrono::milliseconds(300));
  ASSERT_TRUE(late->MemoryCredentialStore::write("secrets-vault-key", kHeldKey));
  {
    auto first = secrets::SecretsStore::open(
        data.path(),
        secret_service_over_key_file(late, data.path(), std::chrono::milliseconds(50)));
    ASSERT_TRUE(first) << first.error().chain();
  }
  EXPECT_EQ(late->entries().at("secrets-vault-key"), kHeldKey)
      << "the key file's new key never replaces the service's";
  // Next start it answers in time: its key is the one used again.
  late->release();
  auto store = secret_service_over_key_file(late, data.path(), std::chrono::milliseconds(2000));
  EXPECT_EQ(store->read("secrets-vault-key").value(), kHeldKey);
  auto second = secrets::SecretsStore::open(data.path(), store);
  ASSERT_TRUE(second) << second.error().chain();
  ASSERT_TRUE((*second)->secrets_set("k", "v"));
  EXPECT_EQ((*second)->secrets_get("k"), "v");
}

TEST(SystemCredentialStore, FallsBackToTheKeyFileWithoutASessionBus) {
  if (inner()) GTEST_SKIP();
  // The session bus is resolved once per process; point it nowhere before first use.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmar-test-bus", 1);
  EXPECT_EQ(open_secret_service_credential_store(), nullptr);
  TempDir dir;
  auto store = open_system_credential_store(dir.path());
  ASSERT_TRUE(store->write("secrets-vault-key", "abc"));
  EXPECT_TRUE(fs::exists(dir / "credentials.key"));
}

// Runs the inner cases named by `filter` in a private D-Bus session whose keyring daemon is
// started by `daemon`, with a fresh home, and checks that `passed` of them passed.
void run_in_private_session(const std::string& daemon, const std::string& filter,
                            const std::string& passed) {
  auto session = find_on_path("dbus-run-session");
  auto keyring = find_on_path("gnome-keyring-daemon");
  auto gdbus = find_on_path("gdbus");
  if (!session || !keyring || !gdbus) GTEST_SKIP() << "no dbus-run-session / gnome-keyring-daemon";
  TempDir home;
  fs::path self = fs::read_symlink("/proc/self/exe");
  std::string script = daemon +
                       " >/dev/null && gdbus wait --session --timeout 5 org.freedesktop.secrets "
                       "&& exec \"$0\" --gtest_filter='" +
                       filter + "'";
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.extra_env = {{"HOME", home.path().string()},
                       {"XDG_DATA_HOME", (home / "share").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {kInnerVar, "1"}};
  auto run = run_process(session->string(), {"--", "sh", "-c", script, self.string()}, options);
  ASSERT_TRUE(run) << run.error().chain();
  EXPECT_EQ(run->exit_code, 0) << run->stdout_text << run->stderr_text;
  EXPECT_NE(run->stdout_text.find("[  PASSED  ] " + passed), std::string::npos) << run->stdout_text;
}

// Runs the Secret Service cases below in a private D-Bus session with a fresh keyring, when the
// tools for one are installed.
TEST(SecretServiceCredentialStore, RunsAgainstARealKeyring) {
  if (inner()) GTEST_SKIP();
  run_in_private_session("printf pass | gnome-keyring-daemon --unlock --components=secrets",
                         "SecretServiceInner.*", "2 tests");
}

// A keyring daemon started without a login keyring has no default collection, as when it
// was started headless or names its collections otherwise.
TEST(SecretServiceCredentialStore, RunsAgainstAKeyringWithoutADefault) {
  if (inner()) GTEST_SKIP();
  // Without a display the daemon's offer to create a keyring fails at once instead of
  // waiting for someone to answer it.
  run_in_private_session("unset DISPLAY WAYLAND_DISPLAY; gnome-keyring-daemon --components=secrets",
                         "NoDefaultKeyringInner.*", "1 test");
}

TEST(NoDefaultKeyringInner, TheVaultSaysWhatIsMissingAndOpensOnceAKeyringIsTheDefault) {
  if (!inner()) GTEST_SKIP() << "runs inside the private session only";
  auto service = open_secret_service_credential_store();
  ASSERT_NE(service, nullptr);
  auto refused = service->write("probe", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "no default keyring: create or unlock one");

  TempDir data;
  // A generous limit: the key file must not stand in for a slow answer here.
  auto credentials = secret_service_over_key_file(service, data.path(), std::chrono::seconds(30));
  secrets::reset_for_testing();
  auto first = secrets::init(data.path(), credentials);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().chain(),
            "writing vault key to Keychain: no default keyring: create or unlock one");
  EXPECT_EQ(secrets::secrets_set("ftp/1", "pw").error().outermost(),
            "secrets store not initialised: writing vault key to Keychain: no default keyring: "
            "create or unlock one");

  // The user makes a keyring the default one (here the daemon's session keyring).
  auto set_alias = run_process(
      "gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SetAlias",
                "default", "/org/freedesktop/secrets/collection/session"});
  ASSERT_TRUE(set_alias && set_alias->exit_code == 0)
      << (set_alias ? set_alias->stderr_text : set_alias.error().chain());

  ASSERT_TRUE(secrets::secrets_set("ftp/1", "pw")) << "no restart needed";
  EXPECT_EQ(secrets::secrets_get("ftp/1").value(), "pw");
  EXPECT_TRUE(service->read("secrets-vault-key").value()) << "the key is in the keyring";
  EXPECT_FALSE(fs::exists(data / "credentials.key"));
  secrets::reset_for_testing();
}

TEST(SecretServiceInner, StoresReadsAndRemovesPasswords) {
  if (!inner()) GTEST_SKIP() << "runs inside the private session only";
  auto store = open_secret_service_credential_store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->read("ftp_1").value(), std::nullopt);
  ASSERT_TRUE(store->write("ftp_1", "pässword"));
  ASSERT_TRUE(store->write("ftp_1", "replaced"));
  EXPECT_EQ(store->read("ftp_1").value(), "replaced");
  ASSERT_TRUE(store->remove("ftp_1"));
  ASSERT_TRUE(store->remove("ftp_1"));
  EXPECT_EQ(store->read("ftp_1").value(), std::nullopt);
}

TEST(SecretServiceInner, VaultKeyLivesInTheKeyringAndAnEarlierKeyFileIsStillRead) {
  if (!inner()) GTEST_SKIP() << "runs inside the private session only";
  TempDir data;
  {
    auto secrets =
        secrets::SecretsStore::open(data.path(), open_system_credential_store(data.path()));
    ASSERT_TRUE(secrets) << secrets.error().chain();
    ASSERT_TRUE((*secrets)->secrets_set("catalog_sync.token", "kept"));
  }
  EXPECT_FALSE(fs::exists(data / "credentials.key")) << "the key went to the keyring";
  EXPECT_TRUE(open_secret_service_credential_store()->read("secrets-vault-key").value());
  auto reopened =
      secrets::SecretsStore::open(data.path(), open_system_credential_store(data.path()));
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->secrets_get("catalog_sync.token"), "kept");

  // A key made while no Secret Service ran stays readable once one does.
  TempDir old;
  ASSERT_TRUE(open_key_file_credential_store(old / "credentials.key")->write("legacy-acct", "v"));
  EXPECT_EQ(open_system_credential_store(old.path())->read("legacy-acct").value(), "v");
}

}  // namespace
}  // namespace quillmar::platform
