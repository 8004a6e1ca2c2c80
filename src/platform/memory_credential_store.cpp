// A credential store held in memory, for runs without a secrets service and for tests.
#include "platform/credential_store.h"

namespace quillmar::platform {

// An account with no entry is a success holding an empty optional, which keeps "nothing stored"
// apart from a failed read.
Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (read_failure_) return fail(*read_failure_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(std::string_view account, std::string_view password) {
  std::lock_guard lock(mutex_);
  // Checked before the map is touched, so a refused write leaves the old password in place.
  if (write_failure_) return fail(*write_failure_);
  entries_.insert_or_assign(std::string(account), std::string(password));
  return {};
}

Status MemoryCredentialStore::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return fail(*write_failure_);
  // An absent account is no error: removing the same one twice succeeds both times.
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemoryCredentialStore::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
}

// The message makes `remove` fail as well as `write`, and stays in force until a call with
// `nullopt` clears it.
void MemoryCredentialStore::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

std::map<std::string, std::string, std::less<>> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace quillmar::platform
