/*
 * Exercises a secrets store that keeps sealed values in secrets.dat and the key for them in a
 * credential store, here an in-memory one. The SecretsStore tests open stores directly, often
 * twice on one folder to act out a restart, and edit the file between the two. The SecretsGlobal
 * tests go through the process-wide functions, which need init first and try a failed init again
 * on the next use. Because that global state outlives a test, they call reset_for_testing before
 * and after their work.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "platform/credential_store.h"
#include "platform/temp_journal.h"
#include "secrets/secrets.h"
#include "support/temp_dir.h"

namespace quillmar::secrets {
namespace {

namespace fs = std::filesystem;
using platform::MemoryCredentialStore;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds vault key text of a chosen raw length; another fill byte gives a different key of the
// same length.
std::string key_text(size_t bytes, uint8_t fill = 7) {
  std::string raw(bytes, static_cast<char>(fill));
  return base64_encode(raw);
}

// Holds what outlives a store: the folder and the credential entries. Calling open() again on one
// Fixture therefore behaves like a restart with the same key and file.
struct Fixture {
  TempDir dir;
  std::shared_ptr<MemoryCredentialStore> creds = std::make_shared<MemoryCredentialStore>();
  fs::path file() const { return dir.path() / "secrets.dat"; }
  // Returns null after recording the failure, so a caller that dereferences the result relies on
  // the open having worked.
  std::unique_ptr<SecretsStore> open() {
    auto s = SecretsStore::open(dir.path(), creds);
    EXPECT_TRUE(s) << (s ? "" : s.error().chain());
    return s ? std::move(*s) : nullptr;
  }
  // Replaces the whole file with hand-made entries, bypassing sealing. A store that is already
  // open keeps its own values, so tests open a new one afterwards.
  void write_entries(const Json& entries) {
    write_file(file(), to_json_text(Json{{"entries", entries}}).value());
  }
  Json stored_entries() const { return parse_json(read_file(file())).value()["entries"]; }
};

TEST(SecretsStore, FirstStartCreatesKeyAndValuesSurviveRestartOnlyWithThatKey) {
  Fixture f;
  auto store = f.open();
  ASSERT_TRUE(store);
  auto key = f.creds->entries().at("secrets-vault-key");
  // 32 key bytes in base64 take 11 groups of 4 characters, the last one padded: 44.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_FALSE(fs::exists(f.file())) << "no file before the first write";

  ASSERT_TRUE(store->secrets_set("catalog_sync.token", "tok-123"));
  struct stat st {};
  ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
  // The file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string on_disk = read_file(f.file());
  EXPECT_EQ(on_disk.find("tok-123"), std::string::npos) << "stored in clear";
  EXPECT_TRUE(f.stored_entries()["catalog_sync.token"].get<std::string>().starts_with("v2:"));

  auto again = f.open();
  EXPECT_EQ(again->secrets_get("catalog_sync.token"), "tok-123");
  EXPECT_EQ(read_file(f.file()), on_disk) << "a plain start does not rewrite the file";

  // The same file under another vault key reads as nothing.
  ASSERT_TRUE(f.creds->write("secrets-vault-key", key_text(32, 9)));
  // A wrong key does not stop the store from opening; the value merely fails to unseal and reads
  // as absent.
  auto other = f.open();
  EXPECT_EQ(other->secrets_get("catalog_sync.token"), std::nullopt);
}

TEST(SecretsStore, VaultKeyTextIsCheckedAndCredentialFailuresAreReported) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> read_failure, write_failure;
    std::string expected;  // empty: opens
  };
  // The first row shows that blanks around the key text are ignored. Cutting 44 characters to 43
  // removes the closing '=', which makes the base64 invalid rather than the key short. A read
  // failure carries its cause in the outermost message, while a write failure keeps "locked" in a
  // deeper layer.
  const Case cases[] = {
      {" \t" + key_text(32) + "\n", {}, {}, ""},
      {key_text(31), {}, {}, "vault key must be 32 bytes, got 31"},
      {key_text(33), {}, {}, "vault key must be 32 bytes, got 33"},
      {"not base64!", {}, {}, "vault key is not valid base64"},
      {key_text(32).substr(0, 43), {}, {}, "vault key is not valid base64"},
      {{}, std::string("bus gone"), {}, "reading vault key from Keychain: bus gone"},
      {{}, {}, std::string("locked"), "writing vault key to Keychain"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.stored) {
      ASSERT_TRUE(f.creds->write("secrets-vault-key", *c.stored));
    }
    // Set after the key is seeded, since that write has to succeed; an empty optional leaves the
    // failure off.
    f.creds->fail_reads(c.read_failure);
    f.creds->fail_writes(c.write_failure);
    auto s = SecretsStore::open(f.dir.path(), f.creds);
    if (c.expected.empty()) {
      EXPECT_TRUE(s) << s.error().chain();
    } else {
      ASSERT_FALSE(s) << c.expected;
      EXPECT_EQ(s.error().outermost(), c.expected);
    }
  }
}

TEST(SecretsStore, UnreadableFilesStartEmptyAndNonBlankOnesAreKeptAside) {
  struct Case {
    std::string content;
    bool kept_aside;
  };
  // Damage comes in several kinds: blank, broken syntax, a missing "entries", a value that is not
  // a string, and bytes that are not UTF-8. The 100000 brackets check that deep nesting is refused
  // without exhausting the stack.
  const Case cases[] = {
      {"", false},
      {"  \n\t", false},
      {"{not json", true},
      {"{}", true},
      {R"({"entries":{"a":1}})", true},
      {R"({"entries":{"a":"v2:AAAA"})", true},  // cut short
      {std::string(100000, '['), true},
      {"\xff\xfe{}", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    write_file(f.file(), c.content);
    auto store = f.open();
    ASSERT_TRUE(store);
    EXPECT_EQ(fs::exists(f.dir.path() / "secrets.dat.unreadable"), c.kept_aside)
        << c.content.substr(0, 40);
    if (c.kept_aside) {
      EXPECT_EQ(read_file(f.dir.path() / "secrets.dat.unreadable"), c.content);
    }
    // Starting empty must leave a working store, not a read-only one.
    ASSERT_TRUE(store->secrets_set("n", "v"));
    EXPECT_EQ(store->secrets_get("n"), "v");
  }
}

// An unknown key beside "entries" must not make the file count as unreadable, or its values would
// be set aside with it.
TEST(SecretsStore, ExtraTopLevelKeysLoad) {
  Fixture f;
  auto first = f.open();
  ASSERT_TRUE(first->secrets_set("a", "1"));
  Json doc = parse_json(read_file(f.file())).value();
  doc["other"] = Json::array({1, 2});
  write_file(f.file(), to_json_text(doc).value());
  EXPECT_EQ(f.open()->secrets_get("a"), "1");
  EXPECT_FALSE(fs::exists(f.dir.path() / "secrets.dat.unreadable"));
}

TEST(SecretsStore, DamagedCurrentValuesReadAsNothing) {
  Fixture f;
  auto store = f.open();
  ASSERT_TRUE(store->secrets_set("good", "secret-text"));
  std::string good = f.stored_entries()["good"];
  std::string tampered = good;
  // Index 10 lies past the three characters of "v2:", so the prefix stays whole. Choosing between
  // 'A' and 'B' guarantees a real change that is still valid base64, so the damage shows only when
  // the value is unsealed.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // Four characters are one whole base64 group, so the rest still decodes, only to fewer bytes.
  std::string cut = good.substr(0, good.size() - 4);

  f.write_entries({{"good", good},
                   {"tampered", tampered},
                   {"cut", cut},
                   {"short27", "v2:" + base64_encode(std::string(27, 'x'))},
                   {"badb64", "v2:!!!!"}});
  auto reopened = f.open();
  EXPECT_EQ(reopened->secrets_get("good"), "secret-text");
  // One damaged entry must not affect its neighbours: "good" still reads, and each of these looks
  // the same as a name that was not stored.
  for (const char* name : {"tampered", "cut", "short27", "badb64", "missing"})
    EXPECT_EQ(reopened->secrets_get(name), std::nullopt) << name;
}

// The older form is plain hex without a prefix. Opening the store converts what decodes and drops
// the rest, so the file changes before any set or delete.
TEST(SecretsStore, LegacyValuesAreMovedToTheCurrentFormOrDropped) {
  Fixture f;
  std::string legacy = encode_legacy_secret_value("old pass ✓");
  std::string upper = encode_legacy_secret_value("UPPER");
  // Hex digits must be accepted in either case. The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Each bad entry breaks one rule: "odd" loses a digit, "nonhex" starts with two letters outside
  // the hex range, and "nonascii" swaps two digits for one two-byte character, which keeps the
  // length even. A bare "v2" lacks the colon, so it is not taken for the current form.
  f.write_entries({{"old", legacy},
                   {"upper", upper},
                   {"odd", legacy.substr(1)},
                   {"nonhex", "zz" + legacy.substr(2)},
                   {"nonascii", "é" + legacy.substr(2)},
                   {"v2", "v2"}});
  auto store = f.open();
  // Read from disk right after opening, which proves the conversion was saved and not just held in
  // memory.
  Json entries = f.stored_entries();
  EXPECT_EQ(entries.size(), 2u) << entries.dump();
  EXPECT_TRUE(entries["old"].get<std::string>().starts_with("v2:"));
  EXPECT_EQ(store->secrets_get("old"), "old pass ✓");
  EXPECT_EQ(store->secrets_get("upper"), "UPPER");
  for (const char* gone : {"odd", "nonhex", "nonascii", "v2"})
    EXPECT_EQ(store->secrets_get(gone), std::nullopt) << gone;
  EXPECT_EQ(decode_legacy_secret_value("abc").error().outermost(), "odd-length hex string");
  EXPECT_EQ(decode_legacy_secret_value("zz").error().outermost(),
            "invalid hex char: invalid digit found in string");
}

TEST(SecretsStore, SetAndDeleteRules) {
  Fixture f;
  auto store = f.open();
  auto empty = store->secrets_set("x", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().outermost(), "value is empty");
  // The refusal comes before anything is written, so no file appears.
  EXPECT_FALSE(fs::exists(f.file()));

  ASSERT_TRUE(store->secrets_set("ftp/1", "first"));
  std::string first = f.stored_entries()["ftp/1"];
  ASSERT_TRUE(store->secrets_set("ftp/1", "first"));
  EXPECT_NE(f.stored_entries()["ftp/1"].get<std::string>(), first) << "fresh nonce each time";
  ASSERT_TRUE(store->secrets_set("ftp/1", "second"));
  EXPECT_EQ(store->secrets_get("ftp/1"), "second");

  // With the file gone, its return after the next call can only come from that delete, although
  // the name was unknown.
  fs::remove(f.file());
  ASSERT_TRUE(store->secrets_delete("never-stored"));
  EXPECT_TRUE(fs::exists(f.file())) << "delete rewrites the file in every case";
  ASSERT_TRUE(store->secrets_delete("ftp/1"));
  EXPECT_EQ(store->secrets_get("ftp/1"), std::nullopt);
  EXPECT_TRUE(f.stored_entries().empty());
}

TEST(SecretsStore, WriteFailureKeepsTheValueInMemoryAndTheOldFileIntact) {
  Fixture f;
  auto store = f.open();
  ASSERT_TRUE(store->secrets_set("a", "1"));
  std::string before = read_file(f.file());
  // A folder in place of the temporary file's target makes the rename fail.
  fs::remove(f.file());
  // A file cannot be renamed over a directory, so the write gets as far as its last step and fails
  // there.
  fs::create_directory(f.file());
  auto r = store->secrets_set("b", "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "writing " + f.file().string());
  EXPECT_GT(r.error().messages().size(), 1u) << "the system error is the cause";
  // The caller gets an error, yet the new value stays usable until the store is closed.
  EXPECT_EQ(store->secrets_get("b"), "2");
  size_t leftovers = 0;
  // The failed write must also clear away its temporary file.
  for (auto& e : fs::directory_iterator(f.dir.path()))
    if (platform::is_temp_name(e.path().filename().native())) ++leftovers;
  EXPECT_EQ(leftovers, 0u);
}

TEST(SecretsStore, DataDirThatCannotBeCreated) {
  TempDir dir;
  // A regular file used as a parent folder makes creating the data dir fail whatever the user's
  // permissions.
  write_file(dir / "file", "x");
  auto s = SecretsStore::open(dir / "file" / "sub", std::make_shared<MemoryCredentialStore>());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().outermost(), "creating data dir " + (dir / "file" / "sub").string());
}

// Old FTP passwords sit in the credential store under "ftp_" plus the id. An absent one is a
// success holding no value, and removing it is harmless.
TEST(SecretsStore, LegacyFtpCredentialsAreReadAndRemoved) {
  Fixture f;
  ASSERT_TRUE(f.creds->write("ftp_42", "plain-old"));
  auto store = f.open();
  EXPECT_EQ(store->read_legacy_ftp_credential("42").value(), "plain-old");
  EXPECT_EQ(store->read_legacy_ftp_credential("7").value(), std::nullopt);
  store->remove_legacy_ftp_credential("42");
  store->remove_legacy_ftp_credential("7");
  EXPECT_EQ(f.creds->entries().count("ftp_42"), 0u);
}

TEST(SecretsGlobal, CallsBeforeInitAreErrorsAndInitHappensOnce) {
  // Clears whatever an earlier test left in the process-wide store.
  reset_for_testing();
  EXPECT_EQ(secrets_get("a").error().outermost(), "secrets store not initialised");
  EXPECT_EQ(secrets_set("a", "b").error().outermost(), "secrets store not initialised");
  EXPECT_EQ(secrets_delete("a").error().outermost(), "secrets store not initialised");
  remove_legacy_ftp_credential("1");  // ignored

  TempDir dir, other;
  auto creds = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(init(dir.path(), creds));
  ASSERT_TRUE(secrets_set("catalog_sync.token", "t"));
  // Reports success although it changes nothing: the folder and credentials of the first init stay
  // in use, as the next two checks show.
  ASSERT_TRUE(init(other.path(), std::make_shared<MemoryCredentialStore>()));
  EXPECT_EQ(store().value()->path(), dir.path() / "secrets.dat") << "second init is a no-op";
  EXPECT_EQ(secrets_get("catalog_sync.token").value(), "t");
  reset_for_testing();
}

// Covers a failure while writing a new vault key and one while reading it. In both, init remembers
// its folder and credentials, so a later call can open the store without another init.
TEST(SecretsGlobal, AFailedInitIsTriedAgainWhenASecretIsNextNeeded) {
  struct Case {
    const char* why;
    std::function<void(MemoryCredentialStore&, bool)> make_fail;  // false: stop failing
    std::string cause;
  } cases[] = {
      {"no default keyring",
       [](MemoryCredentialStore& c, bool on) {
         c.fail_writes(on ? std::optional<std::string>(platform::kNoDefaultKeyring) : std::nullopt);
       },
       "writing vault key to Keychain: no default keyring: create or unlock one"},
      {"locked store",
       [](MemoryCredentialStore& c, bool on) {
         c.fail_reads(on ? std::optional<std::string>("denied") : std::nullopt);
       },
       "reading vault key from Keychain: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    reset_for_testing();
    TempDir dir;
    auto creds = std::make_shared<MemoryCredentialStore>();
    c.make_fail(*creds, true);
    auto first = init(dir.path(), creds);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().chain(), c.cause);
    // Each use tries again and, while it cannot, answers what is missing.
    const std::string still = "secrets store not initialised: " + c.cause;
    EXPECT_EQ(secrets_set("ftp/1", "pw").error().outermost(), still);
    EXPECT_EQ(secrets_get("ftp/1").error().outermost(), still);
    EXPECT_EQ(read_legacy_ftp_credential("1").error().outermost(), still);
    // Failed attempts must leave nothing behind, neither a key nor a file.
    EXPECT_TRUE(creds->entries().empty());
    EXPECT_FALSE(fs::exists(dir / "secrets.dat"));

    c.make_fail(*creds, false);  // the user created or unlocked a keyring
    // No init here: this call itself opens the store with the arguments remembered from the failed
    // one.
    ASSERT_TRUE(secrets_set("ftp/1", "pw"));
    EXPECT_EQ(secrets_get("ftp/1").value(), "pw");
    EXPECT_EQ(store().value()->path(), dir.path() / "secrets.dat");
    // The password went to secrets.dat; the credential store holds nothing but the key that seals
    // it.
    EXPECT_EQ(creds->entries().size(), 1u) << "the vault key";
  }
  // Reset also forgets the remembered arguments, so the message is back to its plain form without
  // a cause.
  reset_for_testing();
  EXPECT_EQ(secrets_get("a").error().outermost(), "secrets store not initialised")
      << "without any init there is nothing to try again";
}

// Counts the vault keys written: a second one would leave values sealed under the first
// unreadable after a restart.
class CountingCredentialStore : public MemoryCredentialStore {
 public:
  // Counts before delegating, so a write that fails is included.
  Status write(std::string_view account, std::string_view password) override {
    writes_.fetch_add(1);
    return MemoryCredentialStore::write(account, password);
  }
  int writes() const { return writes_.load(); }

 private:
  std::atomic<int> writes_{0};
};

TEST(SecretsGlobal, ConcurrentFirstUsesAfterAFailedInitOpenTheStoreOnce) {
  reset_for_testing();
  TempDir dir;
  auto creds = std::make_shared<CountingCredentialStore>();
  creds->fail_writes("no keyring yet");
  ASSERT_FALSE(init(dir.path(), creds));
  creds->fail_writes(std::nullopt);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  // Each thread writes five names of its own, thread 3 using ftp/30 to ftp/34, so no two threads
  // share a name and a lost update would show as a missing value.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &failed] {
      for (int i = 0; i < 5; ++i)
        if (!secrets_set(fmt::format("ftp/{}", t * 10 + i), "pw" + std::to_string(t)))
          failed.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(creds->writes(), 2) << "the failed write and one vault key";
  reset_for_testing();
  // Opened straight from disk after the reset, so the reads below prove that every thread's values
  // were saved under the one surviving key.
  auto reopened = SecretsStore::open(dir.path(), creds);
  ASSERT_TRUE(reopened);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ((*reopened)->secrets_get(fmt::format("ftp/{}", t * 10 + i)),
                "pw" + std::to_string(t));
}

}  // namespace
}  // namespace quillmar::secrets
