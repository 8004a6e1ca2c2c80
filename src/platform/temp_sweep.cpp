#include "platform/temp_sweep.h"

#include "platform/staged_file.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

bool is_stale_temp_name(std::string_view name) {
  if (is_staged_file_name(name)) return true;  // an interrupted zip export's "<out>.part-XXXXXX"
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kTagLength = 12;  // random_hex(6)
  if (name.size() < 1 + 1 + kMark.size() + kTagLength || name.front() != '.') return false;
  std::string_view tag = name.substr(name.size() - kTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::string_view rest = name.substr(0, name.size() - kTagLength);
  return rest.size() > 1 + kMark.size() && rest.ends_with(kMark);
}

std::vector<fs::path> sweep_stale_temp_files(const fs::path& root) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (!is_stale_temp_name(it->path().filename().native())) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace quillmar::platform
