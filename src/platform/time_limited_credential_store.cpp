// A credential store whose calls may not hang. The Secret Service can block for ever (a
// keyring daemon started for us waits for an unlock prompt nobody answers), so each call runs
// on a worker thread and is given up after the limit; from then on the fallback serves.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/credential_store.h"

namespace quillmar::platform {

namespace {

constexpr std::string_view kLogTarget = "quillmar_desktop_lib::platform";

// The worker and the waiting caller share this; a worker that answers after the caller gave
// up writes into it and is then dropped with it.
template <class T>
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<T> value;
};

// Runs `call` on its own thread and waits at most `limit` for it; nothing on timeout. The
// thread is detached, so one that never returns costs a blocked thread and nothing else.
template <class T, class F>
std::optional<T> within(std::chrono::milliseconds limit, F call) {
  auto pending = std::make_shared<Pending<T>>();
  std::thread([pending, call = std::move(call)]() mutable {
    T value = call();
    std::lock_guard lock(pending->mutex);
    pending->value.emplace(std::move(value));
    pending->done.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_for(lock, limit, [&] { return pending->value.has_value(); }))
    return std::nullopt;
  return std::move(pending->value);
}

class TimeLimitedCredentialStore : public CredentialStore {
 public:
  TimeLimitedCredentialStore(std::shared_ptr<CredentialStore> primary,
                             std::shared_ptr<CredentialStore> fallback,
                             std::chrono::milliseconds limit, std::string fallback_name)
      : primary_(std::move(primary)),
        fallback_(std::move(fallback)),
        limit_(limit),
        fallback_name_(std::move(fallback_name)) {}

  Result<std::optional<std::string>> read(std::string_view account) override {
    return run<Result<std::optional<std::string>>>(
        [account = std::string(account)](CredentialStore& s) { return s.read(account); });
  }
  Status write(std::string_view account, std::string_view password) override {
    return run<Status>([account = std::string(account), password = std::string(password)](
                           CredentialStore& s) { return s.write(account, password); });
  }
  Status remove(std::string_view account) override {
    return run<Status>(
        [account = std::string(account)](CredentialStore& s) { return s.remove(account); });
  }

 private:
  template <class T, class F>
  T run(F op) {
    if (!given_up()) {
      auto answer = within<T>(limit_, [primary = primary_, op] { return op(*primary); });
      if (answer) return std::move(*answer);
      give_up();
    }
    return op(*fallback_);
  }
  bool given_up() {
    std::lock_guard lock(mutex_);
    return given_up_;
  }
  void give_up() {
    std::lock_guard lock(mutex_);
    if (given_up_) return;
    given_up_ = true;
    LOG_WARN(kLogTarget,
             "the Secret Service did not answer within {} ms; credentials are kept in {} "
             "(readable by this user only)",
             limit_.count(), fallback_name_);
  }

  std::shared_ptr<CredentialStore> primary_;
  std::shared_ptr<CredentialStore> fallback_;
  std::chrono::milliseconds limit_;
  std::string fallback_name_;
  std::mutex mutex_;
  bool given_up_ = false;
};

}  // namespace

std::shared_ptr<CredentialStore> time_limited_credential_store(
    std::shared_ptr<CredentialStore> primary, std::shared_ptr<CredentialStore> fallback,
    std::chrono::milliseconds limit, std::string fallback_name) {
  return std::make_shared<TimeLimitedCredentialStore>(std::move(primary), std::move(fallback),
                                                      limit, std::move(fallback_name));
}

}  // namespace quillmar::platform
