#pragma once
// Parents of folder path texts, derived from the text alone (no file-system access, nothing
// resolved). The only separator is "/"; a leading "/" is the root; empty pieces and "."
// pieces are skipped, except a "." that begins a relative path; ".." is a component like any
// other. Backslashes, colons and drive letters are ordinary characters of a name.

#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::commands {

// The components of `path`, each a slice of it.
std::vector<std::string_view> folder_components(std::string_view path);

// The leading stretch of `path` up to the end of the component before the last (the root
// alone when the last was the first); none when `path` has no component.
std::optional<std::string_view> folder_parent(std::string_view path);

// Looks `path` up, then each parent in turn, stopping at the first text `probe` finds, at an
// empty parent, or where there is no parent. `probe(text)` answers whether the text has a
// row (and keeps what it found). Answers the text that was found, or none.
template <class Probe>
Result<std::optional<std::string_view>> walk_up(std::string_view path, Probe&& probe) {
  if (QTRY(probe(path))) return std::optional<std::string_view>(path);
  std::string_view current = path;
  for (;;) {
    auto parent = folder_parent(current);
    if (!parent || parent->empty()) break;
    // A parent always has fewer components here; the same text again would never end.
    if (parent->size() == current.size()) break;
    if (QTRY(probe(*parent))) return parent;
    current = *parent;
  }
  return std::optional<std::string_view>();
}

}  // namespace quillmar::commands
