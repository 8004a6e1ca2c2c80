#pragma once
// The OCR sidecar's recognition: Tesseract with the English data, digits only, sparse-text
// page mode, over the photo as stored. Answers the sidecar's JSON contract: fractions of the
// photo with a bottom-left origin, no person rectangles (there is no person detector here).

#include <filesystem>

#include "core/error.h"
#include "core/json.h"
#include "face/local/vision_ocr.h"

namespace quillmar::face::sidecar {

// Reads and decodes the file by its content (stored orientation, its own pixel format), then
// answers every word Tesseract finds, in reading order, with its confidence as a fraction.
Result<VisionResult> read_photo_digits(const std::filesystem::path& photo);

// {"persons":[...],"observations":[{"text","confidence","x","y","width","height"}, ...]}
Json vision_result_json(const VisionResult& result);

}  // namespace quillmar::face::sidecar
