#pragma once
// The OCR sidecar fallback for whole photos: when the jersey models read nothing, the sidecar
// program reads digits from the photo file and answers one JSON `VisionResult` with fractions
// of the photo and a bottom-left origin.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "face/local/jersey_reader.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::face {

struct VisionPersonRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct VisionTextObservation {
  std::string text;
  float confidence = 0;
  double x = 0, y = 0, width = 0, height = 0;
};
struct VisionResult {
  std::vector<VisionPersonRect> persons;
  std::vector<VisionTextObservation> observations;
};

// A hung sidecar would hold its analysis for ever; after this it is killed.
inline constexpr std::chrono::milliseconds kVisionOcrTimeout{30'000};

// Tesseract's OpenMP threads, times the photos in flight, oversubscribe the cores: every
// sidecar run gets one thread through this variable of its environment.
inline constexpr const char* kOcrThreadLimitVariable = "OMP_THREAD_LIMIT";

// The limit of a whole-photo sidecar run: kVisionOcrTimeout unless a test shortened it.
std::chrono::milliseconds vision_ocr_timeout();
// Tests of a hanging sidecar shorten the limit; none restores kVisionOcrTimeout.
void set_vision_ocr_timeout_for_testing(std::optional<std::chrono::milliseconds> timeout);

// Strict JSON: each record as an object (unknown keys ignored) or as an array of its fields.
Result<VisionResult> parse_vision_result(std::string_view json);

// Flips the rectangles to a top-left origin and keeps the observations of 1 to 3 ASCII
// digits (after trimming) that lie in a person rectangle, when there are any.
std::vector<JerseyRead> accept_vision_observations(const VisionResult& result);

// Runs the sidecar on one photo (both paths absolute, no shell, one OCR thread) and parses
// its answer.
Result<VisionResult> run_vision_ocr_sidecar(const std::filesystem::path& sidecar,
                                            const std::filesystem::path& photo,
                                            std::chrono::milliseconds timeout);

// The whole-photo read: models first, the sidecar when they read nothing and the engine
// knows one. Sidecar failures are warn lines and an empty list.
Result<std::vector<JerseyRead>> read_jersey_numbers_with_fallback(
    const LocalEngine& engine, const image::RgbPixels& image, const std::filesystem::path& photo,
    std::chrono::milliseconds sidecar_timeout = kVisionOcrTimeout);

// The same read, telling its caller whether the sidecar ran and failed (its warn line is
// written), so that a lost fallback can be counted.
struct FallbackReads {
  std::vector<JerseyRead> reads;
  bool sidecar_failed = false;
};
Result<FallbackReads> read_jersey_numbers_with_fallback_outcome(
    const LocalEngine& engine, const image::RgbPixels& image, const std::filesystem::path& photo,
    std::chrono::milliseconds sidecar_timeout);

}  // namespace quillmar::face
