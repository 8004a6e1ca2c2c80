#pragma once
// The one check every tag name passes before it becomes part of an ExifTool command line, so
// that a name from the page can never act as an ExifTool option.

#include <string_view>

#include "core/error.h"

namespace quillmar::exif {

// Success for a group-qualified or bare tag name ("XMP-dc:Title", "Rating", "Orientation#");
// otherwise the error "invalid tag name: {}". Refused: anything outside
// [A-Za-z0-9_-]+(:[A-Za-z0-9_-]+)?#?, a name starting with "-", and a bare name that ExifTool
// reads as an option (if, w, p, o, execute, api, config, tagsFromFile, in any case, with their
// numbered and "-" forms).
Status check_tag_name(std::string_view name);

}  // namespace quillmar::exif
