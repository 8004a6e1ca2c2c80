/*
 * Turns one photo into faces with embeddings and jersey numbers. The entry points meet in
 * `analyze_pixels`: a file is read into bytes, bytes are decoded to RGB, and decoded pixels go
 * straight in. Detection runs first, then one jersey read of the whole photo, then a loop that
 * aligns, measures and embeds the faces and picks their numbers from the reads already made. A
 * failed decode or detection ends the analysis, while a failed jersey read only sets a flag and a
 * failed face is skipped.
 */
#include "face/local/pipeline.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "core/log.h"
#include "face/local/aligner.h"
#include "face/local/detector.h"
#include "face/local/jersey_reader.h"
#include "face/local/vision_ocr.h"
#include "platform/file_io.h"

namespace quillmar::face {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::local::pipeline";

using Clock = std::chrono::steady_clock;
long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The flag tells an empty list after a lost fallback from a photo on which no number was found.
struct PhotoJerseyReads {
  std::vector<PhotoJerseyRead> reads;
  bool sidecar_failed = false;
};

// The whole-photo jersey reads, most confident first. The sidecar fallback needs the photo's
// file, so it runs only when the path is known and the engine found a sidecar.
Result<PhotoJerseyReads> read_photo_jersey_numbers(
    const LocalEngine& engine, const image::RgbPixels& rgb,
    const std::optional<std::filesystem::path>& source_path) {
  std::vector<JerseyRead> reads;
  bool sidecar_failed = false;
  if (source_path && engine.ocr_sidecar_path()) {
    auto outcome = QTRY(
        read_jersey_numbers_with_fallback_outcome(engine, rgb, *source_path, vision_ocr_timeout()));
    reads = std::move(outcome.reads);
    sidecar_failed = outcome.sidecar_failed;
  } else {
    // The fallback branch gets its reads deduplicated and sorted, so this one does both itself;
    // `attach_jersey_read` relies on the order.
    reads = dedupe_jersey_reads(QTRY(read_jersey_numbers(engine, rgb, FULL_IMAGE_JERSEY_PARAMS)));
    sort_reads_by_confidence(reads);
  }
  PhotoJerseyReads out;
  out.sidecar_failed = sidecar_failed;
  for (auto& r : reads) out.reads.push_back({std::move(r.text), r.x, r.y, r.w, r.h, r.confidence});
  return out;
}

}  // namespace

std::optional<std::string> attach_jersey_read(const std::vector<PhotoJerseyRead>& reads, float x,
                                              float y, float w, float h) {
  for (const auto& r : reads) {
    const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    if (cx >= x - 0.75 * w && cx <= x + 1.75 * w && cy >= y + h && cy <= y + 6.0 * h) return r.text;
  }
  return std::nullopt;
}

Result<image::RgbPixels> decode_for_analysis(std::string bytes) {
  // The raster as stored: the EXIF orientation is never applied here.
  auto decoded = image::as_stored(QTRY(image::decode_image_buffer(std::move(bytes))));
  const image::Size stored = decoded.size();
  // Widened before the multiply: in 32 bits 65536 x 65536 would wrap to 0 and pass the limit.
  // Exactly 200,000,000 pixels are still accepted.
  const uint64_t pixels = uint64_t(stored.width) * stored.height;
  if (pixels > kMaxAnalysedPixels)
    return fail(fmt::format("image is {}x{} ({} pixels), above the {}-megapixel limit",
                            stored.width, stored.height, pixels, kMaxAnalysedPixels / 1'000'000));
  return image::to_rgb8(decoded);
}

namespace {

// Everything after the decode; `start` and `decode_d` only feed the log lines.
Result<FaceAnalysis> analyze_pixels(const LocalEngine& engine, const image::RgbPixels* rgb,
                                    bool skip_jersey,
                                    const std::optional<std::filesystem::path>& source_path,
                                    Clock::time_point start, Clock::duration decode_d) {
  const auto t_detect = Clock::now();
  auto detected = QTRY(detect_faces(engine, *rgb));
  const auto detect_d = Clock::now() - t_detect;

  FaceAnalysis analysis;
  const auto t_ocr = Clock::now();
  // Runs before the check for an empty detection, so a photo without faces still returns its
  // numbers. When the stage is skipped, the reads stay empty and the failure flag stays false.
  if (!skip_jersey && engine.has_jersey_models()) {
    auto reads = read_photo_jersey_numbers(engine, *rgb, source_path);
    if (reads) {
      analysis.jersey_reads = std::move(reads->reads);
      analysis.jersey_read_failed = reads->sidecar_failed;
    } else {
      LOG_WARN(kTarget, "local-detect: full-image OCR failed: {}", reads.error().outermost());
      analysis.jersey_read_failed = true;
    }
  }
  const auto ocr_d = Clock::now() - t_ocr;

  if (detected.empty()) {
    LOG_INFO(kTarget,
             "local-detect: {}x{} 0 faces — decode={}ms detect={}ms total={}ms ocr-reads={}",
             rgb->width, rgb->height, ms(decode_d), ms(detect_d), ms(Clock::now() - start),
             analysis.jersey_reads.size());
    return analysis;
  }

  Clock::duration align_d{}, embed_d{};
  std::vector<std::string> focus_texts;
  for (const DetectedFace& f : detected) {
    const auto t_align = Clock::now();
    auto crop = align_face(*rgb, f.landmarks);
    align_d += Clock::now() - t_align;
    // A failed crop or embedding drops this face alone; nothing of it is stored and the loop goes
    // on.
    if (!crop) {
      LOG_WARN(kTarget, "alignment failed for face: {}", crop.error().outermost());
      continue;
    }
    const double focus = face_focus(*crop);
    const auto t_embed = Clock::now();
    auto embedding = embed_face(engine, *crop);
    embed_d += Clock::now() - t_embed;
    if (!embedding) {
      LOG_WARN(kTarget, "embedding failed for face: {}", embedding.error().outermost());
      continue;
    }
    AnalyzedFace face;
    face.focus = focus;
    face.embedding = std::move(*embedding);
    // The two boxes are compared without scaling, so the face box must be in fractions of the
    // photo like the reads.
    face.jersey_text = attach_jersey_read(analysis.jersey_reads, f.x, f.y, f.w, f.h);
    face.bbox_x = f.x, face.bbox_y = f.y, face.bbox_w = f.w, face.bbox_h = f.h;
    face.score = f.score;
    analysis.faces.push_back(std::move(face));
    focus_texts.push_back(fmt::format("{:.1f}", focus));
  }
  // Counts the faces kept, not those detected: 5 detected with 1 failed alignment give 4.
  analysis.face_count = analysis.faces.size();
  LOG_INFO(kTarget,
           "local-detect: {}x{} {} faces — decode={}ms detect={}ms ocr={}ms align={}ms embed={}ms "
           "total={}ms ocr-reads={} focus=[{}]",
           rgb->width, rgb->height, analysis.face_count, ms(decode_d), ms(detect_d), ms(ocr_d),
           ms(align_d), ms(embed_d), ms(Clock::now() - start), analysis.jersey_reads.size(),
           fmt::join(focus_texts, ", "));
  return analysis;
}

}  // namespace

Result<FaceAnalysis> analyze_faces(const LocalEngine& engine, std::string bytes, bool skip_jersey,
                                   const std::optional<std::filesystem::path>& source_path) {
  const auto start = Clock::now();
  auto rgb = decode_for_analysis(std::move(bytes));
  if (!rgb) return fail(std::move(rgb).error().context("decoding image"));
  // The decode time is taken while the arguments are built, before detection starts.
  return analyze_pixels(engine, &*rgb, skip_jersey, source_path, start, Clock::now() - start);
}

Result<FaceAnalysis> analyze_decoded(const LocalEngine& engine, const image::RgbPixels& rgb,
                                     bool skip_jersey,
                                     const std::optional<std::filesystem::path>& source_path) {
  return analyze_pixels(engine, &rgb, skip_jersey, source_path, Clock::now(), {});
}

Result<FaceAnalysis> analyze_photo_file(const LocalEngine& engine,
                                        const std::filesystem::path& path, bool skip_jersey) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail(std::move(bytes).error().context("reading " + path.string()));
  // Passing the path on is what makes the sidecar fallback possible. The logged total starts after
  // the file read.
  return analyze_faces(engine, std::move(*bytes), skip_jersey, path);
}

}  // namespace quillmar::face
