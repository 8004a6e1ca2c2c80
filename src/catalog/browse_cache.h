#pragma once
// The browse preview cache: large JPEG previews of raw files, made once per file state and
// then read from the local cache folder. Other files are used as they are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/error.h"
#include "core/photo_kind.h"

namespace quillmar::catalog {

inline constexpr uint32_t kBrowsePreviewEdge = 2560;
inline constexpr uint8_t kBrowsePreviewQuality = 80;
inline constexpr std::string_view kBrowsePreviewsFolder = "browse-previews";

// The text after the last "." of the file name; empty for none (a name whose only "." is
// its first character, "..", or an extension that is not valid UTF-8).
std::string file_extension(const std::filesystem::path& path);

// `name` in the application's local cache folder, created with its parents. The error is
// "resolving cache dir: <reason>" or "creating <folder>: <os error>".
tl::expected<std::filesystem::path, std::string> app_data_subdir(const AppHandle& app,
                                                                 std::string_view name);

// "<16 hex digits>.jpg" from SipHash-1-3 of the path, its modification time, its size and
// the long edge. The error is "stat <path>: <os error>".
tl::expected<std::string, std::string> preview_cache_file_name(const std::filesystem::path& source,
                                                               uint32_t long_edge);

// The path to decode: the path itself for a file that is not raw, else its cached preview
// (made first when missing). Never fails: a failure is logged and the path comes back.
std::filesystem::path preview_path_for_pipeline(const AppHandle& app,
                                                const std::filesystem::path& source);

// The path to display, or one message. The preview maker runs on the blocking pool.
tl::expected<std::string, std::string> make_browse_preview(const AppHandle& app,
                                                           const std::string& source);

}  // namespace quillmar::catalog
