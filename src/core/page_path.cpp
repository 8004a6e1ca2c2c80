#include "core/page_path.h"

#include <fmt/format.h>

namespace quillmar {

namespace {

// The path as the error shows it: the NUL spelled out, so the message is not cut there too.
std::string shown(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

}  // namespace

Status check_page_path(std::string_view path, PagePathRule rule) {
  if (path.find('\0') != std::string_view::npos)
    return fail(fmt::format("path holds a NUL byte: {}", shown(path)));
  if (rule == PagePathRule::Absolute && (path.empty() || path.front() != '/'))
    return fail(fmt::format("not an absolute path: {}", path));
  return {};
}

}  // namespace quillmar
