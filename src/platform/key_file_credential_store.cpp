// Stand-in credential store for machines without a Secret Service: one JSON object of
// account -> password in a file only the user can read.

#include <sys/stat.h>

#include <mutex>

#include "core/json.h"
#include "platform/credential_store.h"
#include "platform/file_io.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

namespace {

// Keeps nothing in memory: each call loads the whole file, and a change writes the whole object
// back. The mutex spans load and save, so two threads sharing this store cannot lose each other's
// changes; it does not hold back other processes.
class KeyFileCredentialStore : public CredentialStore {
 public:
  explicit KeyFileCredentialStore(fs::path file) : file_(std::move(file)) {}

  Result<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(mutex_);
    Json all = QTRY(load());
    auto it = all.find(std::string(account));
    // An unknown account is an empty answer, not an error.
    if (it == all.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }

  Status write(std::string_view account, std::string_view password) override {
    std::lock_guard lock(mutex_);
    Json all = QTRY(load());
    all[std::string(account)] = std::string(password);
    return save(all);
  }

  Status remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    Json all = QTRY(load());
    // Removing an unknown account succeeds without writing, so it never creates the file.
    if (all.erase(std::string(account)) == 0) return {};
    return save(all);
  }

 private:
  // The caller holds `mutex_`, which is not recursive, so neither this nor save() may lock it.
  Result<Json> load() const {
    std::error_code ec;
    // No file yet means no accounts; the first write creates it.
    if (!fs::exists(file_, ec)) return Json::object();
    auto text = read_whole_file(file_, 1 << 20);
    if (!text) return fail(std::move(text).error().context("reading key file " + file_.string()));
    auto parsed = parse_json(*text);
    // Broken content is an error and not an empty store, so a following write() stops here instead
    // of replacing the file with a single entry.
    if (!parsed || !parsed->is_object())
      return fail("key file " + file_.string() + " is not a JSON object");
    // Checked for all entries here, so that read() can take the value as a string without a type
    // check.
    for (auto& [k, v] : parsed->items())
      if (!v.is_string()) return fail("key file " + file_.string() + " holds a non-text entry");
    return std::move(*parsed);
  }

  Status save(const Json& all) const {
    auto text = to_json_text(all);
    if (!text) return fail(std::move(text).error().context("serializing key file"));
    std::error_code ec;
    // The result is not looked at, because a missing folder makes the write below fail with its
    // own reason.
    fs::create_directories(file_.parent_path(), ec);
    auto written = write_file_atomically(file_, *text, 0600);
    if (!written) return fail(std::move(written).error().context("writing " + file_.string()));
    return {};
  }

  fs::path file_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> open_key_file_credential_store(fs::path file) {
  return std::make_shared<KeyFileCredentialStore>(std::move(file));
}

}  // namespace quillmar::platform
