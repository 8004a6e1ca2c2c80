/*
 * Sorts names into photo kinds by comparing a lowercased extension with two fixed lists, without
 * touching the disk. classify_photo_extension does the work and is_raw_extension narrows it to
 * bare extensions, while has_jpeg_suffix is a separate test on the end of the name.
 */
#include "core/photo_kind.h"

#include <array>

namespace quillmar {

namespace {

// Entries must be lowercase and three or four letters long, as in kRaw: the lookup folds its input
// and rejects other lengths before it searches.
constexpr std::array<std::string_view, 10> kDirect = {"jpg",  "jpe", "jpeg", "jfif", "tif",
                                                      "tiff", "png", "heic", "heif", "webp"};
constexpr std::array<std::string_view, 15> kRaw = {"cr2", "cr3", "nef", "nrw", "arw",
                                                   "sr2", "srw", "raf", "orf", "rw2",
                                                   "dng", "pef", "x3f", "iiq", "3fr"};

bool listed(std::string_view ext, const auto& list) {
  for (std::string_view e : list)
    if (e == ext) return true;
  return false;
}

}  // namespace

// Without a dot the whole text counts as the extension, so "JPG", ".jpg" and "a/b.JPG" all give
// Direct. A trailing dot leaves an empty part, which is Other.
PhotoFileKind classify_photo_extension(std::string_view text) {
  size_t dot = text.rfind('.');
  std::string_view part = dot == std::string_view::npos ? text : text.substr(dot + 1);
  // Every listed extension has three or four letters.
  if (part.size() < 3 || part.size() > 4) return PhotoFileKind::Other;
  // Big enough because of the length check above; a longer entry in the lists needs both changed.
  char buf[4];
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view ext(buf, part.size());
  if (listed(ext, kDirect)) return PhotoFileKind::Direct;
  if (listed(ext, kRaw)) return PhotoFileKind::Raw;
  return PhotoFileKind::Other;
}

bool is_raw_extension(std::string_view extension) {
  // The classifier would accept "x.cr2" too, so a dot is ruled out here first.
  return extension.find('.') == std::string_view::npos &&
         classify_photo_extension(extension) == PhotoFileKind::Raw;
}

std::string_view photo_kind_text(PhotoFileKind kind) {
  switch (kind) {
    case PhotoFileKind::Direct:
      return "direct";
    case PhotoFileKind::Raw:
      return "raw";
    default:
      return "other";
  }
}

}  // namespace quillmar

namespace quillmar {

// Unlike the classifier this needs the dot: "jpg" is false, "A.JPG" is true.
bool has_jpeg_suffix(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
      // Lines the suffix up with the end of the name: for "A.JPG" and ".jpg" the comparison starts
      // at index 5 - 4 = 1.
      char c = name[name.size() - suffix.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  return ends_with(".jpg") || ends_with(".jpeg") || ends_with(".jpe");
}

}  // namespace quillmar
