#pragma once
// A shared library opened while the program runs, closed with its handle unless kept.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace quillmar::platform {

class DynamicLibrary {
 public:
  // Binds every symbol now and keeps them out of the global scope. The error is the
  // loader's own text ("unknown error" when it gives none).
  static Result<DynamicLibrary> open(const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  DynamicLibrary& operator=(DynamicLibrary&&) = delete;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported symbol, null when there is none.
  void* symbol(const char* name) const;
  // Leaves the library loaded for the rest of the run (what it hands out lives in it).
  void keep_loaded() { handle_ = nullptr; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace quillmar::platform
