// The freedesktop Secret Service through libsecret. Items carry the attributes
// service (the application's service name) and account.

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/credential_store.h"
#include "platform/file_io.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmar_desktop_lib::platform";

const SecretSchema* schema() {
  // DONT_MATCH_NAME: items stored by other tools with the same attributes are found too.
  static const SecretSchema s = {"com.quillmar.desktop.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct GErrorHolder {
  GError* err = nullptr;
  ~GErrorHolder() {
    if (err) g_error_free(err);
  }
  std::string text() const { return err && err->message ? err->message : "unknown error"; }
};

// True only when the service answers that no collection bears the alias "default", the
// collection new items go to (a daemon started without a login keyring, or one whose
// collections are named otherwise). Any failure to ask counts as false, so the caller keeps
// the error it had.
bool lacks_default_collection() {
  GErrorHolder e;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e.err);
  if (!service) return false;
  GErrorHolder ae;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &ae.err);
  g_object_unref(service);
  if (collection) {
    g_object_unref(collection);
    return false;
  }
  return ae.err == nullptr;
}

class SecretServiceCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override {
    std::string acc(account);
    GErrorHolder e;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &e.err, "service",
                                            std::string(kCredentialService).c_str(), "account",
                                            acc.c_str(), nullptr);
    if (e.err) return fail(e.text());
    if (!pw) return std::optional<std::string>();
    std::string out(pw);
    secret_password_free(pw);
    return std::optional<std::string>(std::move(out));
  }

  Status write(std::string_view account, std::string_view password) override {
    std::string acc(account), pw(password);
    std::string label = fmt::format("{} ({})", acc, kCredentialService);
    GErrorHolder e;
    gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), nullptr, &e.err, "service",
        std::string(kCredentialService).c_str(), "account", acc.c_str(), nullptr);
    if (!ok || e.err) {
      // The service's own words name an object path; say what the user can do about it.
      if (lacks_default_collection()) return fail(std::string(kNoDefaultKeyring));
      return fail(e.text());
    }
    return {};
  }

  Status remove(std::string_view account) override {
    std::string acc(account);
    GErrorHolder e;
    secret_password_clear_sync(schema(), nullptr, &e.err, "service",
                               std::string(kCredentialService).c_str(), "account", acc.c_str(),
                               nullptr);
    if (e.err) return fail(e.text());
    return {};
  }
};

// True when a session bus is known and the Secret Service is running on it. A bus is only
// used when its address is given (never autolaunched), and a service that would first have
// to be started is not counted: started headless it cannot unlock or create a keyring.
bool secret_service_answers() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (!runtime || !*runtime || !fs::exists(fs::path(runtime) / "bus", ec)) return false;
  }
  GErrorHolder e;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.err);
  if (!bus) return false;
  GErrorHolder ce;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &ce.err);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// Secret Service first; an entry it lacks is looked up in an earlier key file, so a key
// created while no Secret Service ran is not lost once one appears.
class LayeredCredentialStore : public CredentialStore {
 public:
  LayeredCredentialStore(std::shared_ptr<CredentialStore> primary,
                         std::shared_ptr<CredentialStore> key_file)
      : primary_(std::move(primary)), key_file_(std::move(key_file)) {}

  Result<std::optional<std::string>> read(std::string_view account) override {
    auto got = QTRY(primary_->read(account));
    if (got) return got;
    auto old = key_file_->read(account);
    if (old && *old) return old;
    return std::optional<std::string>();
  }
  Status write(std::string_view account, std::string_view password) override {
    return primary_->write(account, password);
  }
  Status remove(std::string_view account) override {
    QTRY_VOID(primary_->remove(account));
    (void)key_file_->remove(account);
    return {};
  }

 private:
  std::shared_ptr<CredentialStore> primary_;
  std::shared_ptr<CredentialStore> key_file_;
};

}  // namespace

std::shared_ptr<CredentialStore> open_secret_service_credential_store() {
  if (!secret_service_answers()) return nullptr;
  return std::make_shared<SecretServiceCredentialStore>();
}

std::shared_ptr<CredentialStore> secret_service_over_key_file(
    std::shared_ptr<CredentialStore> service, const fs::path& data_dir,
    std::chrono::milliseconds limit) {
  fs::path file = data_dir / std::string(kKeyFileName);
  auto key_file = open_key_file_credential_store(file);
  auto limited = time_limited_credential_store(std::move(service), key_file, limit, file.string());
  return std::make_shared<LayeredCredentialStore>(std::move(limited), std::move(key_file));
}

std::shared_ptr<CredentialStore> open_system_credential_store(const fs::path& data_dir,
                                                              std::chrono::milliseconds limit) {
  // The bus check gets the same limit as every later call: a bus that never answers counts
  // as none.
  auto pending = std::make_shared<std::atomic<int>>(-1);
  std::thread([pending] { pending->store(secret_service_answers() ? 1 : 0); }).detach();
  auto until = std::chrono::steady_clock::now() + limit;
  while (pending->load() < 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (pending->load() == 1)
    return secret_service_over_key_file(std::make_shared<SecretServiceCredentialStore>(), data_dir,
                                        limit);
  LOG_WARN(kLogTarget,
           "no Secret Service answers on the session bus; credentials are kept in {} "
           "(readable by this user only)",
           (data_dir / std::string(kKeyFileName)).string());
  return open_key_file_credential_store(data_dir / std::string(kKeyFileName));
}

}  // namespace quillmar::platform
