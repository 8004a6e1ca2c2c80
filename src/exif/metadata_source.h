#pragma once
// Which file a photo's metadata is read from: the XMP sidecar beside a raw file when there
// is one, else the photo itself.

#include <string>

namespace quillmar::exif {

// For a raw file: "<stem>.xmp", else "<file name>.xmp" in the same folder, the first that is
// a regular file; every other path answers itself. Never fails.
std::string metadata_source_path(const std::string& photo_path);

}  // namespace quillmar::exif
