/*
 * Serialises writers of one path through a table of slots behind a single mutex. Taking a lock
 * normalises the path, joins or creates its slot and sleeps until the slot is free. Releasing it
 * either wakes one waiter or removes the slot. The batch form builds single locks in key order.
 */
#include "exif/write_lock.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

namespace quillmar::exif {

struct PathWriteLock::Slot {
  bool held = false;
  int waiting = 0;
  std::condition_variable cv;
};

namespace {

std::mutex g_mutex;
// Slots live while someone holds or waits for them.
std::unordered_map<std::string, std::shared_ptr<PathWriteLock::Slot>> g_slots;

std::string key_of(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : abs).lexically_normal().string();
}

}  // namespace

PathWriteLock::PathWriteLock(const std::string& path) : key_(key_of(path)) {
  std::unique_lock lock(g_mutex);
  auto& slot = g_slots[key_];
  if (!slot) slot = std::make_shared<Slot>();
  slot_ = slot;
  ++slot_->waiting;
  slot_->cv.wait(lock, [&] { return !slot_->held; });
  --slot_->waiting;
  slot_->held = true;
}

PathWriteLock::~PathWriteLock() {
  std::lock_guard lock(g_mutex);
  slot_->held = false;
  // A woken thread still counts in `waiting` until it runs, so its slot stays in the table
  // meanwhile.
  if (slot_->waiting > 0)
    slot_->cv.notify_one();
  else
    g_slots.erase(key_);
}

PathWriteLocks::PathWriteLocks(const std::vector<std::string>& paths) {
  std::map<std::string, const std::string*> ordered;
  // A repeated key is kept once; locking it twice would leave this thread waiting for itself.
  for (const auto& p : paths) ordered.emplace(key_of(p), &p);
  for (const auto& [key, path] : ordered) locks_.push_back(std::make_unique<PathWriteLock>(*path));
}

}  // namespace quillmar::exif
