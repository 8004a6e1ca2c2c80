#pragma once
// Shows a file in the desktop's file manager: the freedesktop FileManager1 D-Bus service
// selects it in its folder; without that service, xdg-open opens the folder.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"

namespace quillmar::platform {

struct RevealTools {
  // Asks the session's file manager to show `uri` selected; an error when no service answers.
  std::function<Status(const std::string& uri)> show_items;
  // Starts the folder opener (xdg-open) on `folder`; an error when it cannot be started or fails.
  std::function<Status(const std::filesystem::path& folder)> open_folder;
};

// The real tools: GIO's session bus and `opener` (default "xdg-open" on PATH).
RevealTools system_reveal_tools(std::string opener = "xdg-open");

// `file` must be absolute. Tries show_items with the file's URI, then open_folder on its parent.
Status reveal_in_file_manager(const std::filesystem::path& file, const RevealTools& tools);

// The file: URI of an absolute path, each byte outside the unreserved set percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace quillmar::platform
