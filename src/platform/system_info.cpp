/*
 * Answers small questions about the process and its machine straight from the system, keeping no
 * state between calls. Nothing here reports an error: what cannot be read comes back as an empty
 * string, an empty optional, or a listing that is unlisted or shorter.
 */
#include "platform/system_info.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quillmar::platform {

namespace fs = std::filesystem;

long process_id() {
  return static_cast<long>(::getpid());
}

std::string os_pretty_name_from(const fs::path& os_release) {
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // Skips the 12 characters of `PRETTY_NAME=`; with the quotes gone, `PRETTY_NAME="Foo 1"` gives
    // `Foo 1`.
    std::string v = line.substr(12);
    // Values may be quoted; shell escapes inside quotes are rare enough to take literally.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

std::string os_pretty_name() {
  for (const char* f : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string name = os_pretty_name_from(f);
    // An empty value counts like a missing file, so the second path is tried.
    if (!name.empty()) return name;
  }
  return {};
}

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

PlainFileListing list_plain_files(const fs::path& dir) {
  PlainFileListing out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  out.listed = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // Looks at the link itself, so a link to a file is not counted with its target's size.
    auto status = it->symlink_status(e);
    if (e || fs::is_directory(status) || fs::is_symlink(status)) continue;
    auto size = it->file_size(e);
    // An entry whose size cannot be told, such as one deleted meanwhile, counts in neither total.
    if (e) continue;
    ++out.count;
    out.bytes += size;
    if (!out.first) out.first = it->path();
  }
  return out;
}

}  // namespace quillmar::platform
