#pragma once
// The secrets store: a few named secrets, each encrypted with AES-256-GCM under a vault key
// that lives in the system credential store, kept in "secrets.dat" in the data folder.
//
// One process-wide instance: the set-up hook calls `secrets::init(data_dir)` once; everyone
// else uses the free functions below (or `secrets::store()`). Before any init every call
// answers the error "secrets store not initialised". After a failed init the next call tries
// again with what that init was given (a keyring may have been created or unlocked since);
// while it still fails, the call answers "secrets store not initialised: " and the cause.
//
// Names in use: "catalog_sync.token" (the catalog sync pairing token) and "ftp/<id>" (FTP
// destination passwords). Older installations kept FTP passwords in the credential store
// itself under account "ftp_<id>": read them with `read_legacy_ftp_credential`, move them
// with `secrets_set` and drop them with `remove_legacy_ftp_credential`.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/credential_store.h"
#include "secrets/secret_cipher.h"

namespace quillmar::secrets {

inline constexpr std::string_view kSecretsFileName = "secrets.dat";
inline constexpr std::string_view kVaultKeyAccount = "secrets-vault-key";
inline constexpr std::string_view kCatalogSyncTokenName = "catalog_sync.token";
inline constexpr std::string_view kNotInitialised = "secrets store not initialised";

class SecretsStore {
 public:
  // Loads (and, for older values, rewrites) the store of `data_dir` with the vault key held in
  // `credentials`, creating the key on first use.
  static Result<std::unique_ptr<SecretsStore>> open(
      const std::filesystem::path& data_dir,
      std::shared_ptr<platform::CredentialStore> credentials);

  // The secret, or nothing when the name is absent or its value cannot be decoded.
  std::optional<std::string> secrets_get(std::string_view name) const;
  // Stores (replacing) and rewrites the file. An empty value is refused: "value is empty".
  Status secrets_set(std::string_view name, std::string_view value);
  // Removes the name if present and rewrites the file in every case.
  Status secrets_delete(std::string_view name);

  // The password an older installation kept under account "ftp_<id>", or nothing.
  Result<std::optional<std::string>> read_legacy_ftp_credential(std::string_view id) const;
  // Removes credential "ftp_<id>"; every failure (a missing one too) is ignored.
  void remove_legacy_ftp_credential(std::string_view id) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  SecretsStore(std::filesystem::path path, std::map<std::string, std::string, std::less<>> entries,
               VaultKey key, std::shared_ptr<platform::CredentialStore> credentials);
  Status persist_locked() const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  const VaultKey key_;
  std::shared_ptr<platform::CredentialStore> credentials_;
};

// Initialises the process-wide store with the system credential store. A second call after
// success returns at once; after a failure it tries again.
Status init(const std::filesystem::path& data_dir);
// The same with a given credential store (tests pass a platform::MemoryCredentialStore).
Status init(const std::filesystem::path& data_dir,
            std::shared_ptr<platform::CredentialStore> credentials);

// The initialised store, trying a failed init again first; or the error "secrets store not
// initialised", followed after a failed init by ": " and its cause, as one message. Callers
// waiting while another thread tries share that thread's outcome.
Result<SecretsStore*> store();

Result<std::optional<std::string>> secrets_get(std::string_view name);
Status secrets_set(std::string_view name, std::string_view value);
Status secrets_delete(std::string_view name);
Result<std::optional<std::string>> read_legacy_ftp_credential(std::string_view id);
void remove_legacy_ftp_credential(std::string_view id);

// Tests only: forgets the process-wide store so the next init starts afresh. Must not run
// while another thread uses the store.
void reset_for_testing();

}  // namespace quillmar::secrets
