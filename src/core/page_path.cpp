#include "core/page_path.h"

#include <fmt/format.h>

namespace quillmar {

namespace {

constexpr std::string_view kNulRefusal = "path holds a NUL byte: ";
constexpr std::string_view kRelativeRefusal = "not an absolute path: ";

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
    return fail(fmt::format("{}{}", kNulRefusal, shown(path)));
  if (rule == PagePathRule::Absolute && (path.empty() || path.front() != '/'))
    return fail(fmt::format("{}{}", kRelativeRefusal, path));
  return {};
}

bool is_page_path_refusal(const Error& error) {
  if (error.messages().size() != 1) return false;
  std::string_view text = error.outermost();
  return text.starts_with(kNulRefusal) || text.starts_with(kRelativeRefusal);
}

}  // namespace quillmar
