#pragma once
// Which local files the page may load through the asset scheme: files inside a subfolder of
// the application's own data and cache folders (derivatives, thumbnails, browse caches).
// Files lying directly in those folders (the database, the secrets file, the key file) and
// the web view's own storage are never served. Paths are judged after resolving "..", "."
// and every symbolic link, so a link cannot lead out of the scope.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::shell {

// The folder names under each root that hold the web view's own storage.
inline constexpr std::string_view kWebViewStorageFolder = "webview";

class AssetScope {
 public:
  explicit AssetScope(std::vector<std::filesystem::path> roots);

  // The resolved path of a servable file, or an error naming why it is refused.
  Result<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

// Absolute path of an asset-scheme URL's path part: "/%2Fhome%2Fa.jpg" -> "/home/a.jpg".
Result<std::filesystem::path> asset_path_from_url_path(std::string_view url_path);
// The URL the page uses for a local file (the page's bridge builds the same).
std::string asset_url_for(const std::filesystem::path& file);

}  // namespace quillmar::shell
