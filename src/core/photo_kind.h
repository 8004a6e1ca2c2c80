#pragma once
// Which files are photos, decided from the name alone: the text after the last ".".

#include <string_view>

namespace quillmar {

enum class PhotoFileKind {
  Direct,  // decoded directly; metadata written into the file itself
  Raw,     // camera raw; metadata goes to an XMP sidecar, previews from the embedded JPEG
  Other,   // not a supported photo
};

// Takes a path, a file name or a bare extension (with or without the dot). ASCII letters
// only are case-folded. Never fails.
PhotoFileKind classify_photo_extension(std::string_view text);

// True for a bare extension (no ".") of a camera raw format, ASCII letters case-folded.
bool is_raw_extension(std::string_view extension);

// "direct" or "raw" where records carry the kind as text; "other" otherwise.
std::string_view photo_kind_text(PhotoFileKind kind);

}  // namespace quillmar

namespace quillmar {

// True when the name ends, case-folded, in ".jpg", ".jpeg" or ".jpe": the files that a crop
// re-encode takes (".jfif" and other types travel unchanged).
bool has_jpeg_suffix(std::string_view name);

}  // namespace quillmar
