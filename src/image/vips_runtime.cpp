/*
 * Guards the state libvips shares across the process with two locks. The use gate admits many
 * threads together or one alone, which lets a failed use be repeated with the error text to
 * itself; the code lock lets one thread at a time build operations or drop references. Both keep a
 * depth per thread, so only the outermost hold locks and only its release unlocks. A hold must
 * therefore end on the thread that began it.
 */
#include "image/vips_runtime.h"

#include <vips/vips.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace quillmar::image {

namespace {

// libvips reports damaged input as warnings of its own; the caller gets the error value, so
// these only go to the debug log instead of standard error.
void vips_log_handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  LOG_DEBUG("quillmar_desktop_lib::image", "libvips: {}", message ? message : "");
}

// Many shared holders or one alone. A waiting lone holder keeps new shared ones out, so a
// steady stream of decodes cannot hold it off for ever.
class UseGate {
 public:
  void lock_shared() {
    std::unique_lock lock(mutex_);
    // A thread already sharing must not come here again: with a lone holder waiting, each would
    // wait for the other. The depth count in VipsUse prevents that.
    cv_.wait(lock, [&] { return !alone_ && alone_waiting_ == 0; });
    ++shared_;
  }
  void unlock_shared() {
    std::lock_guard lock(mutex_);
    if (--shared_ == 0) cv_.notify_all();
  }
  void lock_alone() {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so new shared holders stop at once while those already inside
    // finish.
    ++alone_waiting_;
    cv_.wait(lock, [&] { return !alone_ && shared_ == 0; });
    --alone_waiting_;
    alone_ = true;
  }
  void unlock_alone() {
    std::lock_guard lock(mutex_);
    alone_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t shared_ = 0;
  size_t alone_waiting_ = 0;
  bool alone_ = false;
};

UseGate& use_gate() {
  static UseGate gate;
  return gate;
}

thread_local int t_use_depth = 0;

std::mutex& code_mutex() {
  static std::mutex mutex;
  return mutex;
}

thread_local int t_code_depth = 0;

}  // namespace

VipsCodeLock::VipsCodeLock() {
  // The mutex is not recursive, so locking it again on the same thread would hang; nested holds
  // only raise the count.
  if (t_code_depth++ == 0) code_mutex().lock();
}

VipsCodeLock::~VipsCodeLock() {
  if (--t_code_depth == 0) code_mutex().unlock();
}

VipsImageRef VipsImageRef::share(VipsImage* vi) {
  if (vi) g_object_ref(vi);
  return take(vi);
}

void VipsImageRef::reset() {
  if (!vi_) return;
  // Dropping the last reference can free compiled code, so the lock is held across the unref. An
  // empty reference returns before taking it.
  VipsCodeLock lock;
  g_object_unref(vi_);
  vi_ = nullptr;
}

VipsUse::VipsUse() : outermost_(t_use_depth++ == 0) {
  if (outermost_) use_gate().lock_shared();
}

VipsUse::VipsUse(Alone) : alone_(true), outermost_(t_use_depth++ == 0) {
  if (outermost_) use_gate().lock_alone();
  // Start-up comes before the clear, so error text left by start-up is wiped too and the work
  // begins with none.
  ensure_vips_started();
  vips_error_clear();
}

VipsUse::~VipsUse() {
  --t_use_depth;
  if (!outermost_) return;
  if (alone_)
    use_gate().unlock_alone();
  else
    use_gate().unlock_shared();
}

bool VipsUse::active() {
  return t_use_depth > 0;
}

void ensure_vips_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failed start still counts as the one run: later calls do not try again, and the settings
    // below are not applied.
    if (VIPS_INIT("quillmar") != 0) return;
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      vips_log_handler, nullptr);
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    if (!std::getenv("VIPS_CONCURRENCY")) vips_concurrency_set(1);
  });
}

std::string take_vips_error() {
  // The copy also empties libvips' buffer, so the next failure does not carry this text. The copy
  // is ours to free, and g_free accepts null.
  char* text = vips_error_buffer_copy();
  std::string out = text ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "unknown image library error";
  return out;
}

}  // namespace quillmar::image
