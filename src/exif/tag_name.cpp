/*
 * Judges a tag name by taking off one trailing "#", splitting the rest at the first colon and
 * testing the parts. Only a bare name is compared with the option names, since a colon already
 * sets a grouped name apart from them.
 */
#include "exif/tag_name.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace quillmar::exif {

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

// ExifTool takes "-if2", "-execute3" and "-p-" as the options they extend.
bool is_option_name(std::string_view bare) {
  std::string lower;
  for (char c : bare) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  while (!lower.empty() && lower.back() == '-') lower.pop_back();
  static constexpr std::array<std::string_view, 8> kOptions = {
      "if", "w", "p", "o", "execute", "api", "config", "tagsfromfile"};
  for (auto o : kOptions) {
    if (lower == o) return true;
    // "if2" counts as an option because only digits follow "if"; "iffy" does not, and neither does
    // "p2", as "p" takes no number here.
    if ((o == "if" || o == "execute") && lower.size() > o.size() && lower.starts_with(o) &&
        lower.find_first_not_of("0123456789", o.size()) == std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

Status check_tag_name(std::string_view name) {
  auto refuse = [&] { return fail(fmt::format("invalid tag name: {}", name)); };
  std::string_view body = name;
  if (!body.empty() && body.back() == '#') body.remove_suffix(1);
  // Catches both an empty name and a lone "#".
  if (body.empty() || body.front() == '-') return refuse();
  size_t colon = body.find(':');
  if (colon == std::string_view::npos) {
    if (!is_word(body) || is_option_name(body)) return refuse();
    return {};
  }
  // A second colon stays in the right-hand part, where is_word refuses it, so "A:B:C" fails.
  if (!is_word(body.substr(0, colon)) || !is_word(body.substr(colon + 1))) return refuse();
  return {};
}

}  // namespace quillmar::exif
