#pragma once
// A few ExifTool processes kept running ("-stay_open True -@ -") and fed one command at a
// time, so that a batch of small reads and writes does not pay ExifTool's start-up per call.
// Each command answers what a one-off run with the same arguments answers: its standard
// output, its standard error and ExifTool's own exit status for it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace quillmar::exif {

// How many processes the pool keeps at most: the machine's cores, at most 6.
size_t exiftool_pool_width();

// Runs `args` (the configuration pair "-config <file>" first, when present, picks a process
// started with it) on a kept process. None when the call cannot travel as lines of the
// command stream (a file name that starts with "-" cannot follow "--" there; an argument that
// needs escaping but holds "$" or "@"), or the program does not speak the protocol: the caller
// then runs a one-off process. A run past `timeout` kills its process and answers timed_out.
std::optional<Result<platform::ProcessOutput>> run_on_kept_exiftool(
    const std::filesystem::path& exiftool, const std::vector<std::string>& options,
    const std::vector<std::string>& files, std::chrono::milliseconds timeout);

// One line of the command stream for `arg`, or none when no line carries it exactly: plain
// when ExifTool takes the line as it stands, else a C-string line (which cannot carry "$" or
// "@": ExifTool leaves them escaped).
std::optional<std::string> stay_open_line(const std::string& arg);

// For the sameness tests only: false runs every call as a one-off process, as before.
void use_kept_exiftool_processes(bool kept);
bool kept_exiftool_processes_in_use();

// Ends every idle kept process ("-stay_open False"); busy ones end with their command.
void close_kept_exiftool_processes();

}  // namespace quillmar::exif
