#pragma once
// libvips start-up for the whole process, and its error text.

#include <string>
#include <utility>

namespace quillmar::image {

// Starts libvips once (later calls do nothing): loaders that are not safe for files from
// outside are blocked, the operation cache is off, the vector code is off (it is not safe on
// several threads at once), and each pipeline runs on the calling thread unless
// VIPS_CONCURRENCY says otherwise (callers run their own worker threads).
void ensure_vips_started();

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
