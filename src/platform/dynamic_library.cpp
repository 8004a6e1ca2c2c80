/*
 * Wraps one `dlopen` handle, which the destructor closes unless a move or `keep_loaded` has set it
 * to null.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace quillmar::platform {

Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Reading `dlerror` clears it, so the message is fetched once and kept.
    const char* why = ::dlerror();
    return fail(why ? why : "unknown error");
  }
  return DynamicLibrary(handle);
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace quillmar::platform
