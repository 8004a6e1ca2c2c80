/*
 * Answers the browser's folder tree one level at a time as JSON. The command checks its path
 * argument, then `list_directory` takes the subfolders from the platform and pairs each with a
 * sort key that is dropped once the order is settled. A refused path and a folder that cannot be
 * listed both give an empty array.
 */
#include "commands/browse/directory_listing.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "commands/page_path.h"
#include "core/text.h"
#include "platform/folder_listing.h"

namespace quillmar::commands {

namespace {

struct Listed {
  std::string key;
  Json entry;
};

}  // namespace

std::string browse_home_dir() {
  const char* home = std::getenv("HOME");
  if (home && !utf8_error(home)) return home;
  return "/";
}

Json list_directory(const std::string& path) {
  Json out = Json::array();
  auto folders = platform::list_subfolders(path);
  if (!folders) return out;
  // The root already ends in a slash, so its child is "/usr" and not "//usr", while "/home" gains
  // one.
  const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
  std::vector<Listed> listed;
  for (auto& f : *folders) {
    std::string name = utf8_lossy(f.name);
    Json item = Json::object();
    item["path"] = utf8_lossy(prefix + f.name);
    item["name"] = name;
    item["has_children"] = f.has_children;
    listed.push_back({lower_full(name), std::move(item)});
  }
  // Names with equal keys, such as "Raw" and "raw", keep the platform's order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.key < b.key; });
  for (auto& l : listed) out.push_back(std::move(l.entry));
  return out;
}

Result<Json> cmd_browse_home_dir(CommandContext&) {
  return browse_home_dir();
}

Result<Json> cmd_browse_list_directory(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<std::string>("path"));
  // Never an error: a path the file calls cannot take (a NUL byte) lists nothing.
  if (!check_page_path(path, PagePathRule::AnyForm)) return Json::array();
  return list_directory(path);
}

}  // namespace quillmar::commands
