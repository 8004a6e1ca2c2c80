/*
 * Fills one configuration record from the header's constants and answers lookups on it. The list
 * of granted operations feeds the record's access entries, which allows() then searches.
 */
#include "core/app_config.h"

#include <array>

namespace quillmar::app_config {

namespace {
constexpr std::array<std::string_view, 5> kGranted = {
    "app.version", "dialog.open", "dialog.save", "shell.open", "process.exit",
};
}

std::span<const std::string_view> granted_operations() {
  return kGranted;
}

bool AppConfig::allows(std::string_view operation, std::string_view window_label) const {
  for (const auto& e : access)
    if (e.operation == operation && e.window_label == window_label) return true;
  return false;
}

// The pointer leads into `windows`, so it holds only while this record lives and that vector is
// unchanged.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<AppConfig> build_app_config() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  // Written out, not parsed from kVersion, so a version change must touch both.
  c.semver = {0, 1, 1};
  c.identifier = kIdentifier;
  c.package_name = kPackageName;
  c.package_description = kPackageDescription;
  c.copyright = kCopyright;
  c.windows.push_back(WindowConfig{
      .label = "main",
      .url = "/",
      .title = std::string(kProductName),
      .width = 1280,
      .height = 800,
      .min_width = 1024,
      .min_height = 640,
  });
  c.content_security_policy = kContentSecurityPolicy;
  // This label must equal the window's label above, or allows() refuses that window everything.
  for (auto op : kGranted) c.access.push_back({std::string(op), "main"});
  return c;
}

}  // namespace quillmar::app_config
