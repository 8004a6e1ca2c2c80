#pragma once
// The generated application configuration: identity, the one window, the page's security
// policy and the bridge operations the page may use. Every value is fixed at build time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::app_config {

inline constexpr std::string_view kProductName = "Quillmar";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.quillmar.desktop";
inline constexpr std::string_view kPackageName = "quillmar-desktop";
inline constexpr std::string_view kPackageDescription =
    "Harrowick Local — face recognition on your Mac";
inline constexpr std::string_view kCopyright = "© 2025 Quillmar";

// The page's own origin (serves the embedded web assets) and the scheme of local files.
inline constexpr std::string_view kAppScheme = "quillmar";
inline constexpr std::string_view kAppOrigin = "quillmar://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// Five directives in a fixed order. The page's commands travel through a script message
// handler, which is no connection, so connect-src names the asset scheme alone beside 'self'.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' asset: quillmar: data: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "connect-src 'self' asset:";

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // path of the page inside the embedded assets
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool decorations = true;
};

// One operation of the shell the page may call through the bridge (commands are not listed:
// the page calls every named command).
struct AccessEntry {
  std::string operation;     // e.g. "dialog.open"
  std::string window_label;  // the window it is granted to
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string copyright;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<AccessEntry> access;

  // True when `operation` is granted to the window labelled `window_label`.
  bool allows(std::string_view operation, std::string_view window_label) const;
  const WindowConfig* window(std::string_view label) const;
};

// Builds the record. Runs on the start-up thread with the large stack.
Result<AppConfig> build_app_config();

// The bridge operations the shipped page uses: the version query, the open and save pickers,
// opening a web/mail/phone link with the system, and exiting.
std::span<const std::string_view> granted_operations();

}  // namespace quillmar::app_config
