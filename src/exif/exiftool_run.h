#pragma once
// One ExifTool run: options first, then "--", then the file paths, so that a file name can
// never be taken for an option. A long file list goes through an argument file (-@) in the
// private temporary folder instead of the command line.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace quillmar::exif {

// Time limits: a run that passes its limit is killed and answers "timed out".
inline constexpr std::chrono::milliseconds kExiftoolWriteTimeout{120'000};  // one file written
inline constexpr std::chrono::milliseconds kExiftoolBatchTimeout{600'000};  // a batch read

struct ExiftoolRunOptions {
  // File lists whose total length passes this many bytes go through an argument file.
  size_t argfile_threshold = 64 * 1024;
  // Where argument files are written; empty: the private temporary folder.
  std::filesystem::path argfile_dir;
  // The child is killed when it runs longer.
  std::chrono::milliseconds timeout = kExiftoolBatchTimeout;
  // The child's working folder; empty: this process's own.
  std::filesystem::path cwd;
  // Reads load the generated configuration with this system's own XMP tables; a read of tags
  // that stock ExifTool knows can leave it out and start faster.
  bool own_tags = true;
  // A one-off process instead of a kept one (the version check).
  bool one_off = false;

  static ExiftoolRunOptions with_timeout(std::chrono::milliseconds limit) {
    ExiftoolRunOptions options;
    options.timeout = limit;
    return options;
  }
};

// Runs ExifTool and collects its output whole. Fails only when it cannot be started (or the
// argument file cannot be written); a non-zero exit is for the caller to judge. A run killed at
// its time limit answers exit code -1, `timed_out`, no standard output and the standard error
// "timed out", so every caller reports it as a failed run; the "<file>_exiftool_tmp" that it
// left beside one of its files is removed (never one that was there before it started).
// The run goes to a kept ExifTool process when it can (exiftool_pool.h), with the same answer.
Result<platform::ProcessOutput> run_exiftool(const std::filesystem::path& exiftool,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& files,
                                             const ExiftoolRunOptions& run_options = {});

// One argument file line for `arg`: a C-style string line, so that spaces at either end,
// "#" and line breaks in file names arrive intact.
std::string argfile_line(const std::string& arg);

}  // namespace quillmar::exif
