/*
 * Narrows a view over the path from its end until a real component comes last, then copies out
 * what follows the final slash.
 */
#include "core/final_name.h"

#include <string_view>

namespace quillmar {

std::optional<std::string> final_name(const std::string& path) {
  std::string_view p(path);
  for (;;) {
    // A lone "/" is kept, so its name comes out empty below.
    if (p.size() > 1 && p.back() == '/') {
      p.remove_suffix(1);
    } else if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") {
      p.remove_suffix(2);
    } else {
      break;
    }
  }
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

}  // namespace quillmar
