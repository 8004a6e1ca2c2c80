/*
 * Splits a folder path into pieces held as offsets, from which the component list and the parent
 * are both cut. The results are views into the caller's text, so that text must outlive them.
 */
#include "commands/roster/folder_path.h"

namespace quillmar::commands {

namespace {

struct Piece {
  size_t begin;
  size_t end;
};

std::vector<Piece> pieces_of(std::string_view path) {
  std::vector<Piece> out;
  // Starting past a leading "/" means that position 0 below can only be the start of a relative
  // path.
  size_t pos = (!path.empty() && path[0] == '/') ? 1 : 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    // A "." is skipped unless it begins a relative path.
    bool keep = !piece.empty() && (piece != "." || pos == 0);
    if (keep) out.push_back({pos, end});
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> folder_components(std::string_view path) {
  std::vector<std::string_view> out;
  for (const Piece& p : pieces_of(path)) out.push_back(path.substr(p.begin, p.end - p.begin));
  return out;
}

// For "/a//b/./" the pieces are a at 1 to 2 and b at 4 to 5, so the parent is "/a".
std::optional<std::string_view> folder_parent(std::string_view path) {
  auto pieces = pieces_of(path);
  if (pieces.empty()) return std::nullopt;
  // A lone relative name such as "a" gives an empty parent, not none; walk_up stops on either.
  if (pieces.size() == 1) return path.substr(0, (!path.empty() && path[0] == '/') ? 1 : 0);
  return path.substr(0, pieces[pieces.size() - 2].end);
}

}  // namespace quillmar::commands
