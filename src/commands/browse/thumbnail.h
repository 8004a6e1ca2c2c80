#pragma once
// Small JPEG thumbnails for the folder browser: JPEG and PNG photos and raw files rendered
// once at 512 px into the local cache folder "browse-thumbs" and reused afterwards; every
// other photo is shown from its own file.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/command.h"

namespace quillmar::commands {

inline constexpr uint32_t kThumbEdge = 512;
inline constexpr uint8_t kThumbQuality = 80;
inline constexpr std::string_view kThumbsFolder = "browse-thumbs";

// True for jpg, jpe, jpeg, jfif, png and the raw extensions (any letter case).
bool gets_browse_thumbnail(const std::string& path);

// The path to show for the photo: its cached thumbnail (rendered first when missing), or
// the photo's own path for an extension outside the list.
tl::expected<std::string, std::string> browse_thumbnail(const AppHandle& app,
                                                        const std::string& path);

Result<Json> cmd_browse_thumbnail(CommandContext& ctx);
Result<Json> cmd_browse_preview(CommandContext& ctx);

}  // namespace quillmar::commands
