#include "commands/browse/folder_ops.h"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "commands/page_path.h"
#include "core/text.h"
#include "platform/catalog_fs.h"
#include "platform/folder_change.h"

namespace quillmar::commands {

namespace {

// The folder-name rule of create and rename; the trimmed name, or the failed check.
Result<std::string> checked_name(const std::string& raw, const char* empty_message) {
  std::string name(trim_white_space(raw));
  if (name.empty()) return fail(empty_message);
  if (name.find_first_of("/\\") != std::string::npos)
    return fail("folder name cannot contain slashes");
  if (name == "." || name == "..") return fail("folder name cannot be '.' or '..'");
  return name;
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  if (folder.empty()) return name;
  return folder + "/" + name;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A path as the platform splits it: absolute or not, then its names; repeated and trailing
// separators do not count.
struct Components {
  bool absolute = false;
  std::vector<std::string> names;
  bool operator==(const Components&) const = default;
};

Components components(const std::string& path) {
  Components c;
  c.absolute = !path.empty() && path.front() == '/';
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    if (slash > i) c.names.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return c;
}

// The same path with its "." components left out, as the platform resolves them wherever they
// stand; ".." stays, since what it names depends on links.
Components without_dots(Components c) {
  std::erase(c.names, ".");
  return c;
}

std::string path_of(const Components& c) {
  std::string out = c.absolute ? "/" : "";
  for (size_t i = 0; i < c.names.size(); ++i) out += (i ? "/" : "") + c.names[i];
  return out;
}

// `inner` equals `outer` or lies inside it.
bool within(const Components& inner, const Components& outer) {
  if (inner.absolute != outer.absolute || inner.names.size() < outer.names.size()) return false;
  for (size_t i = 0; i < outer.names.size(); ++i)
    if (inner.names[i] != outer.names[i]) return false;
  return true;
}

// An empty path is no directory: it is answered in the commands' own words and never reaches a
// file call.
bool is_folder(const std::string& path) {
  return !path.empty() && platform::is_folder(path);
}

}  // namespace

Result<std::string> create_folder(const std::string& parent, const std::string& raw_name) {
  if (!is_folder(parent)) return fail(fmt::format("parent is not a directory: {}", parent));
  auto name = QTRY(checked_name(raw_name, "folder name is required"));
  std::string target = join(parent, name);
  if (platform::path_answers(target))
    return fail(fmt::format("a file or folder named {} already exists here", name));
  auto made = platform::make_folder(target);
  if (!made) return fail("create_dir failed: " + made.error().text);
  return utf8_lossy(target);
}

Result<std::string> rename_folder(const std::string& path, const std::string& raw_name) {
  if (!is_folder(path)) return fail(fmt::format("not a directory: {}", path));
  auto name = QTRY(checked_name(raw_name, "new name is required"));
  std::string stripped = without_trailing_slashes(path);
  auto parts = components(stripped);
  if (parts.names.empty()) return fail("folder has no parent");
  auto slash = stripped.rfind('/');
  std::string parent = slash == std::string::npos ? "" : stripped.substr(0, slash + 1);
  std::string target = join(parent, name);
  if (platform::path_answers(target)) {
    // On a card's vfat or exFAT a name that differs only in letter case finds the folder
    // itself: that is a rename of the case, not a clash.
    const bool case_change = name != parts.names.back() && platform::is_same_folder(path, target);
    if (!case_change)
      return fail(fmt::format("a file or folder named {} already exists here", name));
    auto renamed = platform::rename_same_entry(stripped, target);
    if (!renamed) return fail("rename failed: " + renamed.error().text);
    return utf8_lossy(target);
  }
  auto renamed = platform::rename_no_replace(stripped, target);
  if (!renamed) return fail("rename failed: " + renamed.error().text);
  return utf8_lossy(target);
}

Result<std::string> move_folder(const std::string& path, const std::string& dest_parent) {
  if (!is_folder(path)) return fail(fmt::format("not a directory: {}", path));
  if (!is_folder(dest_parent))
    return fail(fmt::format("destination is not a directory: {}", dest_parent));
  const auto parts = without_dots(components(path));
  if (parts.names.empty() || parts.names.back() == "..") return fail("folder has no name");
  const std::string name = parts.names.back();
  Components parent = parts;
  parent.names.pop_back();
  const Components dest = without_dots(components(dest_parent));
  if (parent == dest) return fail("already in that folder");
  if (within(dest, parts)) return fail("can't move a folder into itself or a subfolder of itself");
  std::string target = join(dest_parent, name);
  if (platform::path_answers(target))
    return fail(fmt::format("a file or folder named {} already exists there", name));
  // Spelled without its "." components, so that "<folder>/." is the folder, not its entry ".".
  auto moved = platform::rename_no_replace(path_of(parts), target);
  if (!moved) {
    if (moved.error().errnum == EXDEV)
      return fail(
          "can't move across drives yet \xE2\x80\x94 copy it manually in file manager instead");
    return fail("move failed: " + moved.error().text);
  }
  return utf8_lossy(target);
}

// The folder arguments may be empty, which the checks answer as "not a directory"; the names
// become part of a path, so a NUL in one is refused by the gate before anything is checked.
Result<Json> cmd_folder_create(CommandContext& ctx) {
  auto parent = QTRY(absolute_or_empty_path_arg(ctx, "parentPath"));
  auto name = QTRY(ctx.arg<PagePath>("name")).str();
  return QTRY(create_folder(parent, name));
}

Result<Json> cmd_folder_rename(CommandContext& ctx) {
  auto path = QTRY(absolute_or_empty_path_arg(ctx, "path"));
  auto name = QTRY(ctx.arg<PagePath>("newName")).str();
  return QTRY(rename_folder(path, name));
}

Result<Json> cmd_folder_move(CommandContext& ctx) {
  auto path = QTRY(absolute_or_empty_path_arg(ctx, "path"));
  auto dest = QTRY(absolute_or_empty_path_arg(ctx, "destParent"));
  return QTRY(move_folder(path, dest));
}

}  // namespace quillmar::commands
