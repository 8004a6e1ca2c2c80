#pragma once
// Reading ExifTool's JSON answers: one object per file, keyed by its "SourceFile".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quillmar::exif {

// One value of ExifTool's JSON as a list of texts: a string split at commas, an array's
// string elements; pieces trimmed, empty ones dropped; anything else gives nothing.
std::vector<std::string> exiftool_value_list(const Json& value);

// The "SourceFile" text of one element of the answer ("" when there is none).
std::string source_file_key(const Json& element);

// The final component of a path text; both "/" and "\" separate components.
std::string_view path_file_name(std::string_view path);

// Entries of one ExifTool answer by their "SourceFile" text; a later element replaces an
// earlier one with the same key.
using SourceMap = std::map<std::string, Json>;
SourceMap source_map_of(const Json& array);

// The entry for `path`: the exact key, else the one entry whose key has the same file name.
// When several entries share that file name none is taken, so one card's IMG_0001 never
// receives another's values.
const Json* find_source_entry(const SourceMap& map, std::string_view path);

}  // namespace quillmar::exif
