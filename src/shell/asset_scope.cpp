/*
 * Converts between asset URLs and local paths, and decides which paths may be served.
 * asset_path_from_url_path undoes the percent-encoding that asset_url_for applies but knows
 * nothing of the roots, so its result has to go through AssetScope::resolve before the file is
 * opened. resolve compares canonical paths component by component.
 */
#include "shell/asset_scope.h"

#include <fmt/format.h>

#include <optional>

#include "core/app_config.h"

namespace quillmar::shell {

namespace fs = std::filesystem;

AssetScope::AssetScope(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

namespace {

// The components of `path` below `root`, or none when it is not below it.
std::optional<std::vector<fs::path>> below(const fs::path& root, const fs::path& path) {
  // Whole components are compared, so /data/app2 does not count as lying below /data/app, as it
  // would with a string prefix test.
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  std::vector<fs::path> rest;
  for (; p != path.end(); ++p) rest.push_back(*p);
  return rest;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute())
    return fail(fmt::format("asset path {} is not absolute", requested.string()));
  std::error_code ec;
  fs::path real = fs::canonical(requested, ec);
  if (ec) return fail(fmt::format("asset {} not found", requested.string()));
  if (!fs::is_regular_file(real, ec))
    return fail(fmt::format("asset {} is not a file", requested.string()));
  for (const auto& root : roots_) {
    if (root.empty()) continue;
    // Roots are canonicalised on each call: one that does not exist yet is skipped now and counts
    // once it has been created.
    fs::path real_root = fs::canonical(root, ec);
    if (ec) continue;
    // With root /d, /d/thumbs/a.jpg leaves {thumbs, a.jpg} and passes, while /d/a.db leaves a
    // single component and is refused.
    auto rest = below(real_root, real);
    // Only inside a subfolder, and never the web view's own storage.
    if (!rest || rest->size() < 2 || (*rest)[0] == kWebViewStorageFolder) continue;
    return real;
  }
  return fail(fmt::format("asset {} is outside the allowed folders", requested.string()));
}

Result<fs::path> asset_path_from_url_path(std::string_view url_path) {
  std::string decoded;
  for (size_t i = 0; i < url_path.size(); ++i) {
    char c = url_path[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: for "%2" the test is 0 + 2 >= 2, which fails the
      // URL.
      if (i + 2 >= url_path.size()) return fail("malformed escape in asset URL");
      int hi = hex_value(url_path[i + 1]), lo = hex_value(url_path[i + 2]);
      if (hi < 0 || lo < 0) return fail("malformed escape in asset URL");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding so that "%00" is caught as well as a raw NUL, at which C file
    // functions would cut the path.
    if (c == '\0') return fail("asset URL holds a NUL byte");
    decoded += c;
  }
  // The URL's own "/" comes before the encoded absolute path.
  if (decoded.size() < 2 || decoded[0] != '/' || decoded[1] != '/')
    return fail("asset URL does not name an absolute path");
  return fs::path(decoded.substr(1));
}

std::string asset_url_for(const fs::path& file) {
  static constexpr std::string_view unreserved = "-_.!~*'()";
  std::string out = std::string(app_config::kAssetOrigin) + "/";
  // The unsigned type keeps UTF-8 bytes above 127 valid for isalnum and makes them format as two
  // hex digits.
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || unreserved.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace quillmar::shell
