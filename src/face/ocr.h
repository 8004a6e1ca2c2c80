#pragma once
// The one jersey number printed on a subject's headshot, read with the headshot parameters
// (centre band only, no edge margin, a lower confidence floor). Never uses the OCR sidecar.

#include <optional>
#include <string>

#include "core/app.h"
#include "core/error.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::face {

// One or two digits, none, or the detector's error. Looks the shared engine up itself.
Result<std::optional<std::string>> ocr_headshot_jersey_number(const AppHandle& app,
                                                              const image::RgbPixels& headshot);
// The same read with an engine in hand; none when it lacks the jersey models.
Result<std::optional<std::string>> ocr_headshot_jersey_number(const LocalEngine& engine,
                                                              const image::RgbPixels& headshot);

}  // namespace quillmar::face
