#pragma once
// Leftovers of interrupted writes found by walking the program's own folders. Temporary files
// are journaled now (platform/temp_journal.h); earlier builds wrote ".<name>.tmp-<12 hex>"
// beside a target and renamed it, and a process killed in between left that file for ever.
// The sweeps remove exactly such names, and only files last changed before this program
// started, so nothing this run is still writing is ever taken.

#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// True for a name that only an interrupted atomic write of an earlier build left behind.
bool is_stale_temp_name(std::string_view name);

// A test of a leftover's name.
using TempNameRule = bool (*)(std::string_view name);

// When this program started, on the clock file times are stamped with (the kernel's coarse
// real-time clock), so a file this run creates is never dated before it.
std::chrono::system_clock::time_point program_start();

// A regular file (links not followed) whose name passes one of `rules` and whose last change
// is before `cutoff`.
bool is_stale_leftover(const std::filesystem::path& path, std::span<const TempNameRule> rules,
                       std::chrono::system_clock::time_point cutoff);

// Removes every stale leftover below `root` (any depth, links not followed); answers the
// removed paths. A missing root removes nothing.
std::vector<std::filesystem::path> sweep_stale_temp_files(
    const std::filesystem::path& root, std::span<const TempNameRule> rules,
    std::chrono::system_clock::time_point cutoff);

// The same for the files directly in `folder`, not below it.
std::vector<std::filesystem::path> sweep_folder_leftovers(
    const std::filesystem::path& folder, std::span<const TempNameRule> rules,
    std::chrono::system_clock::time_point cutoff);

}  // namespace quillmar::platform
