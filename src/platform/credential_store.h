#pragma once
// The system credential store: passwords kept per account under the application's service
// name. On Linux this is the Secret Service (libsecret); where none answers, a key file
// readable by the user alone stands in. Tests use the in-memory store.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/paths.h"

namespace quillmar::platform {

// The service name every credential of the application is filed under.
inline constexpr std::string_view kCredentialService = kIdentifier;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The password of `account`, or nothing when the store has no such entry.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  virtual Status write(std::string_view account, std::string_view password) = 0;
  // Removing an entry that does not exist succeeds.
  virtual Status remove(std::string_view account) = 0;
};

// Kept in memory only. Failures can be injected to exercise callers' error paths.
class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override;
  Status write(std::string_view account, std::string_view password) override;
  Status remove(std::string_view account) override;

  // While set, every call of that kind fails with this message.
  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  std::map<std::string, std::string, std::less<>> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
};

// The name of the stand-in key file inside the data folder.
inline constexpr std::string_view kKeyFileName = "credentials.key";

// A JSON key file (mode 0600) holding account -> password, rewritten atomically.
std::shared_ptr<CredentialStore> open_key_file_credential_store(std::filesystem::path file);

// The Secret Service, or null when none answers on the session bus. A write the service
// refuses while it has no default collection fails with `kNoDefaultKeyring`.
std::shared_ptr<CredentialStore> open_secret_service_credential_store();
inline constexpr std::string_view kNoDefaultKeyring = "no default keyring: create or unlock one";

// How long one Secret Service call may take before the key file serves instead.
inline constexpr std::chrono::milliseconds kSecretServiceTimeLimit{4000};

// Runs every call of `primary` under `limit`. The first call that overruns is answered by
// `fallback`, and so is every later one (one warning naming `fallback_name`); `primary` is not
// asked again, so nothing it holds is overwritten.
std::shared_ptr<CredentialStore> time_limited_credential_store(
    std::shared_ptr<CredentialStore> primary, std::shared_ptr<CredentialStore> fallback,
    std::chrono::milliseconds limit, std::string fallback_name);

// The Secret Service `service` (time-limited as above) in front of the key file in
// `data_dir`: an entry the service lacks is read from an earlier key file.
std::shared_ptr<CredentialStore> secret_service_over_key_file(
    std::shared_ptr<CredentialStore> service, const std::filesystem::path& data_dir,
    std::chrono::milliseconds limit = kSecretServiceTimeLimit);

// The store the program uses: the Secret Service when it answers in time (entries found only
// in an earlier key file are still read), else the key file in `data_dir` with one warning.
std::shared_ptr<CredentialStore> open_system_credential_store(
    const std::filesystem::path& data_dir,
    std::chrono::milliseconds limit = kSecretServiceTimeLimit);

}  // namespace quillmar::platform
