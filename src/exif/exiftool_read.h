#pragma once
// Reading tags of many files in one ExifTool run.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "exif/exiftool_json.h"
#include "exif/exiftool_run.h"

namespace quillmar::exif {

// The tags of one requested file: tag name as reported ("XMP-dc:Title") → its value as text.
struct FileTags {
  std::string file_path;  // exactly as the caller passed it
  std::map<std::string, std::string> tags;
};
Json file_tags_json(const FileTags& tags);

// One JSON value as stored text: strings as they are, integers in decimal, other numbers in
// their shortest round-trip form ("2.8", "2.0"), booleans as words, the string elements of an
// array joined with ", "; none for null and objects.
std::optional<std::string> exiftool_value_text(const Json& value);

// One `FileTags` per path, in order. A raw file is read from its XMP sidecar when it has one.
// Tag names are checked first; a bad one fails the call and nothing runs. No paths, or no
// tags, start no process. A nonzero exit whose output is a JSON array keeps the files that were
// read; a run that printed nothing usable fails with "exiftool read failed: {stderr}".
Result<std::vector<FileTags>> exiftool_read_json(const std::filesystem::path& exiftool,
                                                 const std::vector<std::string>& paths,
                                                 const std::vector<std::string>& tag_names,
                                                 const ExiftoolRunOptions& run_options = {});

// The plainer read: ExifTool's JSON objects whole, keyed by their "SourceFile". Tag arguments
// are "-" and a tag name ("-XMP:PersonInImage"). A nonzero exit whose output is a JSON array is
// logged and used. No paths start no process.
Result<SourceMap> exiftool_read_tags(const AppHandle& app, const std::vector<std::string>& paths,
                                     const std::vector<std::string>& tag_args);
Result<SourceMap> exiftool_read_tags_with(const std::filesystem::path& exiftool,
                                          const std::vector<std::string>& paths,
                                          const std::vector<std::string>& tag_args,
                                          const ExiftoolRunOptions& run_options = {});

}  // namespace quillmar::exif
