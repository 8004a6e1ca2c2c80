#pragma once
// libvips start-up for the whole process, and its error text.

#include <string>
#include <utility>

typedef struct _VipsImage VipsImage;

namespace quillmar::image {

// Starts libvips once (later calls do nothing): loaders that are not safe for files from
// outside are blocked, the operation cache is off, and each pipeline runs on one thread of its
// own unless VIPS_CONCURRENCY says otherwise (callers run their own worker threads). The vector
// code stays on unless VIPS_NOVECTOR is set; VipsCodeLock is what makes it safe.
void ensure_vips_started();

// libvips compiles vector code (through liborc) when it builds some operations, the resizer's
// vertical pass among them, and frees that code when the operation goes, which is when the last
// reference to its output image is dropped. The compiler and its code allocator keep shared
// state without a lock of their own (side-by-side resizes corrupted the heap), so every build of
// an operation and every drop of an image reference runs under this one lock, on any thread.
// Opening a file and the pixel work (sinks, saves, copies to memory) run outside it, side by
// side; they compile and free nothing as long as the caller holds its own reference to the
// image they work on. Use VipsImageRef rather than taking it by hand. Nested holds are free.
class VipsCodeLock {
 public:
  VipsCodeLock();
  ~VipsCodeLock();
  VipsCodeLock(const VipsCodeLock&) = delete;
  VipsCodeLock& operator=(const VipsCodeLock&) = delete;
};

// One owned reference to a libvips image, dropped under VipsCodeLock.
class VipsImageRef {
 public:
  VipsImageRef() = default;
  ~VipsImageRef() { reset(); }
  VipsImageRef(const VipsImageRef&) = delete;
  VipsImageRef& operator=(const VipsImageRef&) = delete;
  VipsImageRef(VipsImageRef&& o) noexcept : vi_(o.vi_) { o.vi_ = nullptr; }
  VipsImageRef& operator=(VipsImageRef&& o) noexcept {
    if (this != &o) {
      reset();
      vi_ = o.vi_;
      o.vi_ = nullptr;
    }
    return *this;
  }

  // The output of `op(VipsImage** out)`, a libvips operation call answering 0 on success, built
  // under the lock; empty when it fails (the error text is libvips').
  template <class Op>
  static VipsImageRef build(Op&& op) {
    VipsImage* out = nullptr;
    {
      VipsCodeLock lock;
      if (op(&out) != 0) out = nullptr;
    }
    return take(out);
  }
  // Takes over a reference that a loader, a copy to memory or a new-from-memory call answered
  // (nullptr gives an empty one). Never for an operation's output: that is what build is for.
  static VipsImageRef take(VipsImage* vi) {
    VipsImageRef r;
    r.vi_ = vi;
    return r;
  }
  // Another reference to an image someone else holds.
  static VipsImageRef share(VipsImage* vi);

  VipsImage* get() const { return vi_; }
  VipsImage* operator->() const { return vi_; }
  explicit operator bool() const { return vi_ != nullptr; }
  void reset();

 private:
  VipsImage* vi_ = nullptr;
};

// The pending libvips error text, trimmed, and cleared.
std::string take_vips_error();

// libvips keeps one error text for the whole process, so uses on several threads at once can
// take each other's text. Every use of libvips runs inside a VipsUse (nested ones are free);
// a use that must report its own failure runs through with_own_vips_error.
class VipsUse {
 public:
  VipsUse();
  ~VipsUse();
  VipsUse(const VipsUse&) = delete;
  VipsUse& operator=(const VipsUse&) = delete;

  // Runs with no other use in flight and the error text cleared.
  struct Alone {};
  explicit VipsUse(Alone);

  // Whether this thread is inside a use already.
  static bool active();

 private:
  bool alone_ = false;
  bool outermost_ = false;
};

// Runs `work` (repeatable, answering something that tests true on success); when it fails, it
// runs again with no other use of libvips in flight, so the failure it answers carries its own
// text. Inside an outer use it runs once: the outer one repeats the whole.
template <class Work>
auto with_own_vips_error(Work&& work) -> decltype(work()) {
  if (VipsUse::active()) return work();
  {
    VipsUse shared;
    auto first = work();
    if (first) return first;
  }
  VipsUse alone{VipsUse::Alone{}};
  return work();
}

}  // namespace quillmar::image
