#pragma once
// The photo analysis: decode (stored orientation), detect, read jersey numbers once, then
// align, measure and embed every face and attach the read below it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::face {

// One jersey number read on a photo; box as fractions of the photo, origin top-left.
struct PhotoJerseyRead {
  std::string text;
  double x = 0, y = 0, w = 0, h = 0;
  float confidence = 0;
};

struct AnalyzedFace {
  std::optional<double> focus;
  std::vector<float> embedding;  // unit length, 512 values
  std::optional<std::string> jersey_text;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  double score = 0;
};

struct FaceAnalysis {
  std::vector<AnalyzedFace> faces;
  std::vector<PhotoJerseyRead> jersey_reads;  // highest confidence first
  uint64_t face_count = 0;
  // The jersey stage failed or its sidecar did (each with its warn line): the reads are lost.
  bool jersey_read_failed = false;
};

// Decoded photos above this many pixels are refused before their pixels are expanded.
inline constexpr uint64_t kMaxAnalysedPixels = 200'000'000;

// The read (in order, most confident first) whose centre lies in the window below the face
// box, or none.
std::optional<std::string> attach_jersey_read(const std::vector<PhotoJerseyRead>& reads, float x,
                                              float y, float w, float h);

// The stored-orientation RGB pixels of an encoded photo; refuses photos above the pixel limit.
Result<image::RgbPixels> decode_for_analysis(std::string bytes);

Result<FaceAnalysis> analyze_faces(const LocalEngine& engine, std::string bytes, bool skip_jersey,
                                   const std::optional<std::filesystem::path>& source_path);
// The same analysis on a photo already decoded by `decode_for_analysis`.
Result<FaceAnalysis> analyze_decoded(const LocalEngine& engine, const image::RgbPixels& rgb,
                                     bool skip_jersey,
                                     const std::optional<std::filesystem::path>& source_path);
Result<FaceAnalysis> analyze_photo_file(const LocalEngine& engine,
                                        const std::filesystem::path& path, bool skip_jersey);

// The chest below a face: two face widths wide centred on the face, from the face's bottom
// edge three face heights down, clipped to the image. Box as fractions of the image. None when
// the region is empty (a face at the bottom edge, a zero or NaN box).
std::optional<image::RgbPixels> chest_region_below_face(const image::RgbPixels& image, float x,
                                                        float y, float w, float h);
// The same region as a rectangle of an image of the given size, for a decode that keeps only it.
std::optional<image::PixelArea> chest_area_below_face(uint32_t image_width, uint32_t image_height,
                                                      float x, float y, float w, float h);

// Stores one kit colour as evidence for a category; `source` is "auto_approved" (detection
// job) or "confirmed" (review). Runs on the writer connection the caller holds.
Status insert_category_color_sample(db::Connection& conn, int64_t category_id, uint32_t color_rgb,
                                    std::optional<int64_t> face_detection_id,
                                    std::string_view source);

}  // namespace quillmar::face
