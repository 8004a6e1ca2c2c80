#pragma once
// Which file a photo's metadata is read from: the XMP sidecar beside a raw file when there
// is one, else the photo itself.

#include <string>
#include <vector>

namespace quillmar::exif {

// For a raw file: "<stem>.xmp", else "<file name>.xmp" in the same folder, the first that is
// a regular file; every other path answers itself. Never fails.
std::string metadata_source_path(const std::string& photo_path);

// The two sidecar paths of a raw file, "{stem}.xmp" and "{name}.xmp" beside it, whether or
// not they exist; none for a path without a file name or one that is not UTF-8.
std::vector<std::string> raw_sidecar_paths(const std::string& path);

}  // namespace quillmar::exif
