// The vault: the sealed secrets file, its key kept by the credential store, reads and writes by
// name.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/random.h"
#include "secrets/secrets.h"

namespace quillmar::secrets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmar_desktop_lib::secrets";
// Secrets are few and small; anything bigger is not a file this store wrote.
constexpr uintmax_t kMaxFileBytes = 16u << 20;

using Entries = std::map<std::string, std::string, std::less<>>;

// The entries of a `StoredSecrets` document, or nothing when it is not one.
std::optional<Entries> parse_stored_secrets(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("entries");
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  Entries entries;
  for (auto& [name, value] : it->items()) {
    if (!value.is_string()) return std::nullopt;
    entries.emplace(name, value.get<std::string>());
  }
  return entries;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Reads "secrets.dat". A file that is not a store document starts the store empty; unless it
// is blank it is first moved aside, so that the next write cannot destroy what it held.
Result<Entries> load_entries(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Entries{};
  std::string text;
  bool oversized = fs::is_regular_file(st) && fs::file_size(path, ec) > kMaxFileBytes && !ec;
  if (!oversized) {
    auto read = platform::read_whole_file(path, kMaxFileBytes);
    if (!read)
      return fail(std::move(read).error().context("reading secrets file " + path.string()));
    text = std::move(*read);
    if (auto entries = parse_stored_secrets(text)) return std::move(*entries);
    if (is_blank(text)) return Entries{};
  }
  auto aside = platform::move_aside(path, "unreadable");
  if (!aside)
    return fail(std::move(aside).error().context("secrets file " + path.string() +
                                                 " is unreadable and could not be moved aside"));
  LOG_WARN(kLogTarget, "secrets file {} could not be read as a secrets store; kept as {}",
           path.string(), aside->string());
  return Entries{};
}

Result<VaultKey> decode_vault_key(std::string_view text) {
  auto raw = base64_decode(trim_white_space(text));
  if (!raw) return fail("vault key is not valid base64");
  if (raw->size() != 32)
    return fail(fmt::format("vault key must be 32 bytes, got {}", raw->size()));
  VaultKey key;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

Result<VaultKey> load_or_create_vault_key(platform::CredentialStore* credentials) {
  if (!credentials) return fail("opening Keychain entry for vault key");
  auto stored = credentials->read(kVaultKeyAccount);
  if (!stored) return fail(Error("reading vault key from Keychain: " + stored.error().chain()));
  if (*stored) return decode_vault_key(**stored);

  VaultKey key;
  QTRY_VOID(platform::fill_random(key.data(), key.size()));
  auto written = credentials->write(kVaultKeyAccount, base64_encode(key.data(), key.size()));
  if (!written) return fail(std::move(written).error().context("writing vault key to Keychain"));
  return key;
}

std::string legacy_ftp_account(std::string_view id) {
  return "ftp_" + std::string(id);
}

// The process-wide cell. Instances dropped by reset_for_testing are kept alive, so a pointer
// handed out earlier never dangles.
std::mutex g_cell_mutex;
std::unique_ptr<SecretsStore> g_store;
std::vector<std::unique_ptr<SecretsStore>> g_retired;

// What the last failed init was given and why it failed, so that the next use tries again: a
// keyring created or unlocked after start-up serves without a restart.
struct Retry {
  fs::path data_dir;
  std::shared_ptr<platform::CredentialStore> credentials;
  Error last_error;
  uint64_t attempts = 0;
};
std::optional<Retry> g_retry;  // guarded by g_cell_mutex

// One attempt to open the store at a time, so concurrent first uses neither open it twice nor
// create two vault keys. Taken before g_cell_mutex, never after.
std::mutex g_attempt_mutex;

Error not_initialised(const Error& cause) {
  // One message: commands answer the outermost text only, and it must say what is missing.
  return Error(fmt::format("{}: {}", kNotInitialised, cause.chain()));
}

// Opens the store and publishes it, or records the failure for the next try. Called with
// g_attempt_mutex held.
Status attempt_open(const fs::path& data_dir,
                    std::shared_ptr<platform::CredentialStore> credentials) {
  auto opened = SecretsStore::open(data_dir, credentials);
  std::lock_guard lock(g_cell_mutex);
  if (!opened) {
    uint64_t attempts = g_retry ? g_retry->attempts + 1 : 1;
    g_retry = Retry{data_dir, std::move(credentials), opened.error(), attempts};
    return fail(std::move(opened).error());
  }
  if (!g_store) g_store = std::move(*opened);
  g_retry.reset();
  return {};
}

}  // namespace

SecretsStore::SecretsStore(fs::path path, Entries entries, VaultKey key,
                           std::shared_ptr<platform::CredentialStore> credentials)
    : path_(std::move(path)),
      entries_(std::move(entries)),
      key_(key),
      credentials_(std::move(credentials)) {}

Result<std::unique_ptr<SecretsStore>> SecretsStore::open(
    const fs::path& data_dir, std::shared_ptr<platform::CredentialStore> credentials) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec)
    return fail(Error(platform::os_error_text(ec.value()))
                    .context("creating data dir " + data_dir.string()));
  fs::path path = data_dir / std::string(kSecretsFileName);
  Entries entries = QTRY(load_entries(path));
  VaultKey key = QTRY(load_or_create_vault_key(credentials.get()));

  std::unique_ptr<SecretsStore> store(
      new SecretsStore(path, std::move(entries), key, std::move(credentials)));

  // Values in the older form are rewritten once into the current one; those that do not
  // decode are dropped.
  bool rewrite = false;
  for (auto it = store->entries_.begin(); it != store->entries_.end();) {
    if (it->second.size() >= 3 && it->second.starts_with(kCurrentPrefix)) {
      ++it;
      continue;
    }
    rewrite = true;
    auto plain = decode_legacy_secret_value(it->second);
    if (!plain) {
      it = store->entries_.erase(it);
      continue;
    }
    it->second = QTRY(encrypt_secret_value(store->key_, *plain));
    ++it;
  }
  if (rewrite) {
    std::lock_guard lock(store->mutex_);
    QTRY_VOID(store->persist_locked());
  }
  return store;
}

std::optional<std::string> SecretsStore::secrets_get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.starts_with(kCurrentPrefix)) return decrypt_secret_value(key_, it->second);
  auto legacy = decode_legacy_secret_value(it->second);
  if (!legacy) return std::nullopt;
  return std::move(*legacy);
}

Status SecretsStore::secrets_set(std::string_view name, std::string_view value) {
  if (value.empty()) return fail("value is empty");
  std::string stored = QTRY(encrypt_secret_value(key_, value));
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(name), std::move(stored));
  return persist_locked();
}

Status SecretsStore::secrets_delete(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return persist_locked();
}

Status SecretsStore::persist_locked() const {
  Json entries = Json::object();
  for (const auto& [name, value] : entries_) entries[name] = value;
  Json doc = Json::object();
  doc["entries"] = std::move(entries);
  auto text = to_json_text(doc);
  if (!text) return fail(std::move(text).error().context("serializing secrets"));
  auto written = platform::write_file_atomically(path_, *text, 0600);
  if (!written) return fail(std::move(written).error().context("writing " + path_.string()));
  return {};
}

Result<std::optional<std::string>> SecretsStore::read_legacy_ftp_credential(
    std::string_view id) const {
  return credentials_->read(legacy_ftp_account(id));
}

void SecretsStore::remove_legacy_ftp_credential(std::string_view id) const {
  (void)credentials_->remove(legacy_ftp_account(id));
}

Status init(const fs::path& data_dir) {
  std::shared_ptr<platform::CredentialStore> credentials;
  {
    std::lock_guard lock(g_cell_mutex);
    if (g_store) return {};
    // The credential store a failed init of the same folder found is asked again, without a
    // second look for the Secret Service.
    if (g_retry && g_retry->data_dir == data_dir) credentials = g_retry->credentials;
  }
  if (!credentials) credentials = platform::open_system_credential_store(data_dir);
  return init(data_dir, std::move(credentials));
}

Status init(const fs::path& data_dir, std::shared_ptr<platform::CredentialStore> credentials) {
  std::lock_guard attempt(g_attempt_mutex);
  {
    std::lock_guard lock(g_cell_mutex);
    if (g_store) return {};
  }
  return attempt_open(data_dir, std::move(credentials));
}

Result<SecretsStore*> store() {
  uint64_t seen = 0;
  {
    std::lock_guard lock(g_cell_mutex);
    if (g_store) return g_store.get();
    if (!g_retry) return fail(std::string(kNotInitialised));
    seen = g_retry->attempts;
  }
  std::lock_guard attempt(g_attempt_mutex);
  Retry retry;
  {
    std::lock_guard lock(g_cell_mutex);
    if (g_store) return g_store.get();
    if (!g_retry) return fail(std::string(kNotInitialised));
    // Another caller tried while this one waited: its answer stands for both.
    if (g_retry->attempts != seen) return fail(not_initialised(g_retry->last_error));
    retry = *g_retry;
  }
  if (auto opened = attempt_open(retry.data_dir, std::move(retry.credentials)); !opened)
    return fail(not_initialised(opened.error()));
  LOG_INFO(kLogTarget, "secrets store initialised on a later attempt");
  std::lock_guard lock(g_cell_mutex);
  return g_store.get();
}

Result<std::optional<std::string>> secrets_get(std::string_view name) {
  SecretsStore* s = QTRY(store());
  return s->secrets_get(name);
}

Status secrets_set(std::string_view name, std::string_view value) {
  SecretsStore* s = QTRY(store());
  return s->secrets_set(name, value);
}

Status secrets_delete(std::string_view name) {
  SecretsStore* s = QTRY(store());
  return s->secrets_delete(name);
}

Result<std::optional<std::string>> read_legacy_ftp_credential(std::string_view id) {
  SecretsStore* s = QTRY(store());
  return s->read_legacy_ftp_credential(id);
}

void remove_legacy_ftp_credential(std::string_view id) {
  if (auto s = store()) (*s)->remove_legacy_ftp_credential(id);
}

void reset_for_testing() {
  std::lock_guard attempt(g_attempt_mutex);
  std::lock_guard lock(g_cell_mutex);
  if (g_store) g_retired.push_back(std::move(g_store));
  g_retry.reset();
}

}  // namespace quillmar::secrets
