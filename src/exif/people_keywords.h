#pragma once
// People shown and keywords of many files, read in one ExifTool run.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "exif/exiftool_run.h"

namespace quillmar::exif {

struct PeopleAndKeywords {
  std::string path;  // exactly as requested
  std::vector<std::string> people;
  std::vector<std::string> keywords;
};

// One answer per path, in order; an empty list starts no process. A file ExifTool did not
// report gets empty lists. A reported name that is not exactly a requested path is matched
// by file name only when that name is unique among both the requested and the reported files.
Result<std::vector<PeopleAndKeywords>> exiftool_read_people_keywords(
    const std::filesystem::path& exiftool, const std::vector<std::string>& paths,
    const ExiftoolRunOptions& run_options = {});

}  // namespace quillmar::exif
