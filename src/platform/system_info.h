#pragma once
// Facts about the machine the program runs on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmar::platform {

// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release); empty when neither names one.
std::string os_pretty_name();
std::string os_pretty_name_from(const std::filesystem::path& os_release);

// This process's id.
long process_id();

// An environment variable; nothing when it is not set.
std::optional<std::string> env_var(const char* name);

// The plain files directly inside a folder (no descent; folders and symbolic links skipped).
struct PlainFileListing {
  bool listed = false;  // false: the folder could not be opened
  uint64_t count = 0;
  uint64_t bytes = 0;
  std::optional<std::filesystem::path> first;  // the first counted file in listing order
};
PlainFileListing list_plain_files(const std::filesystem::path& dir);

}  // namespace quillmar::platform
