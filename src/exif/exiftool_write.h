#pragma once
// Writing tag values into photo files through ExifTool: direct images in place, raw files
// into their XMP sidecar (the raw file itself is never written).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "exif/exiftool_run.h"

namespace quillmar::exif {

// One tag value to write; list values come joined with ", ".
struct ApplyFieldInput {
  std::string tag;
  std::string value;
  bool list = false;  // carried along, not read by the writer
};

struct WriteOutcome {
  std::string file_path;  // exactly as the caller passed it
  bool ok = false;
  std::optional<std::string> error;
};
// {"file_path", "ok", "error"} in that order; `error` null when ok.
Json write_outcome_json(const WriteOutcome& outcome);

// Where one file's values are written:
//   direct image            in place                 -overwrite_original ... -- <file>
//   raw, sidecar present    the sidecar in place     -overwrite_original ... -- <sidecar>
//                           ("{stem}.xmp", else "{name}.xmp", the one the readers take)
//   raw, no sidecar yet     a new sidecar            ... -tagsFromFile @ -all <assignments>
//                                                    -o %d%f.xmp -- <raw file>
// ExifTool refuses "-o" onto an existing file, so a sidecar is only ever created that way.
// "-all" copies each of the raw file's tags into its preferred group, which for an XMP file is
// its XMP form (capture time, exposure, lens), as "-o" alone would; named before the
// assignments, so that the camera's own rating or comment never overrides a written value.
struct WritePlan {
  bool in_place = true;
  std::string target;  // the file ExifTool is given after "--"
};
// Fails with "unsupported extension: {}" for a file that is neither direct nor raw.
Result<WritePlan> plan_metadata_write(const std::string& path);
// The arguments of one write by `plan`, without "--" and the target: `options` (charset, list
// separator, ...) and the assignments ("-TAG=value", "-AllDates+=1:0:0 0:0:0") in the order above.
std::vector<std::string> write_arguments(const WritePlan& plan,
                                         const std::vector<std::string>& options,
                                         const std::vector<std::string>& assignments);

// One ExifTool run per file (under the file's PathWriteLock), one outcome per path in order.
// No fields: every path is ok and nothing runs. A field whose tag fails the tag-name check
// answers every file with that error and nothing runs.
std::vector<WriteOutcome> exiftool_write_tags(
    const std::filesystem::path& exiftool, const std::vector<std::string>& paths,
    const std::vector<ApplyFieldInput>& fields,
    const ExiftoolRunOptions& run_options =
        ExiftoolRunOptions::with_timeout(kExiftoolWriteTimeout));

// The same values into many files in as few ExifTool runs as their kinds allow: one over the
// files written in place, one over the raw files that get a new sidecar (under every file's
// PathWriteLock). A file fails when its run failed and ExifTool named it in an "Error:" line,
// with those lines as its error; a failed run that names no file fails all of its files with
// its standard error. One outcome per path in order; no fields or a bad tag as above.
std::vector<WriteOutcome> exiftool_write_tags_together(
    const std::filesystem::path& exiftool, const std::vector<std::string>& paths,
    const std::vector<ApplyFieldInput>& fields,
    const ExiftoolRunOptions& run_options =
        ExiftoolRunOptions::with_timeout(kExiftoolWriteTimeout));

// Copies all tags of `source` into `target` in place, after clearing the target's XMP and IPTC
// when `clear_first`.
Status exiftool_copy_tags(const std::filesystem::path& exiftool, const std::string& source,
                          const std::string& target, bool clear_first,
                          const ExiftoolRunOptions& run_options =
                              ExiftoolRunOptions::with_timeout(kExiftoolWriteTimeout));

}  // namespace quillmar::exif
