/*
 * Finds jersey numbers on a whole photo with the models and, when these read nothing, with an
 * external OCR program. `read_jersey_numbers_with_fallback_outcome` drives it: the sidecar runs on
 * the photo file, its stdout is parsed as JSON, the observations are filtered and moved to a
 * top-left origin, and the result is deduplicated and sorted. A model error is returned as an
 * error, but a sidecar failure becomes an empty list with a flag.
 */
#include "face/local/vision_ocr.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "core/json_decode.h"
#include "core/log.h"
#include "core/text.h"
#include "face/local/loader.h"
#include "platform/process.h"

namespace quillmar {

// This decoder and the next must stand before `parse_vision_result`, which needs them for its list
// elements. The fields are read in the order an array record must give them, and the count passed
// to the reader must match them.
template <>
struct JsonDecoder<face::VisionPersonRect> {
  static Result<face::VisionPersonRect> decode(const Json& v) {
    face::VisionPersonRect r;
    RecordReader rr(v, "struct VisionPersonRect", 4);
    QTRY_VOID(rr.required("x", r.x));
    QTRY_VOID(rr.required("y", r.y));
    QTRY_VOID(rr.required("width", r.width));
    QTRY_VOID(rr.required("height", r.height));
    QTRY_VOID(rr.finish());
    return r;
  }
};

template <>
struct JsonDecoder<face::VisionTextObservation> {
  static Result<face::VisionTextObservation> decode(const Json& v) {
    face::VisionTextObservation o;
    RecordReader rr(v, "struct VisionTextObservation", 6);
    QTRY_VOID(rr.required("text", o.text));
    QTRY_VOID(rr.required("confidence", o.confidence));
    QTRY_VOID(rr.required("x", o.x));
    QTRY_VOID(rr.required("y", o.y));
    QTRY_VOID(rr.required("width", o.width));
    QTRY_VOID(rr.required("height", o.height));
    QTRY_VOID(rr.finish());
    return o;
  }
};

namespace face {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::local::jersey_detector";

// Turns a bottom-left y into the top edge measured from above: y=0.2 with height 0.1 gives 0.7. A
// box reaching past the photo's top is clamped, so y=0.95 with height 0.1 gives 0, not -0.05.
double flip_y(double y, double height) {
  return std::min(1.0, std::max(0.0, 1.0 - y - height));
}

// True for an empty text as well, so the caller tests for that first.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Shared by all threads; relaxed loads are enough because no other data depends on the value.
std::atomic<int64_t> g_timeout_ms{kVisionOcrTimeout.count()};

}  // namespace

std::chrono::milliseconds vision_ocr_timeout() {
  return std::chrono::milliseconds(g_timeout_ms.load(std::memory_order_relaxed));
}

void set_vision_ocr_timeout_for_testing(std::optional<std::chrono::milliseconds> timeout) {
  g_timeout_ms = timeout.value_or(kVisionOcrTimeout).count();
}

Result<VisionResult> parse_vision_result(std::string_view json) {
  auto value = QTRY(parse_json(json));
  VisionResult result;
  RecordReader rr(value, "struct VisionResult", 2);
  QTRY_VOID(rr.required("persons", result.persons));
  QTRY_VOID(rr.required("observations", result.observations));
  QTRY_VOID(rr.finish());
  return result;
}

std::vector<JerseyRead> accept_vision_observations(const VisionResult& result) {
  std::vector<VisionPersonRect> persons = result.persons;
  // Persons and observations must have the same origin before they are compared below.
  for (auto& p : persons) p.y = flip_y(p.y, p.height);
  std::vector<JerseyRead> accepted;
  for (const auto& o : result.observations) {
    const std::string_view text = trim_white_space(o.text);
    // Trimmed " 23 " is kept as "23", while "1234" and "7a" are dropped.
    if (text.empty() || text.size() > 3 || !all_ascii_digits(text)) continue;
    const double y_top = flip_y(o.y, o.height);
    // Without person rectangles the position is not tested. Otherwise the text's centre must lie
    // in one of them, widened by 0.05 of the photo on each side: a person at x=0.4 with width 0.2
    // takes cx from 0.35 to 0.65.
    if (!persons.empty()) {
      const double cx = o.x + o.width / 2, cy = y_top + o.height / 2;
      const bool inside = std::any_of(persons.begin(), persons.end(), [&](const auto& p) {
        return std::max(p.x - 0.05, 0.0) <= cx && cx <= std::min(p.x + p.width + 0.05, 1.0) &&
               std::max(p.y - 0.05, 0.0) <= cy && cy <= std::min(p.y + p.height + 0.05, 1.0);
      });
      if (!inside) continue;
    }
    accepted.push_back({std::string(text), o.confidence, float(o.x), float(y_top), float(o.width),
                        float(o.height)});
  }
  return accepted;
}

Result<VisionResult> run_vision_ocr_sidecar(const std::filesystem::path& sidecar,
                                            const std::filesystem::path& photo,
                                            std::chrono::milliseconds timeout) {
  if (!model_file_present(sidecar))
    return fail(fmt::format("vision_ocr sidecar not found at {}", sidecar.string()));
  // An absolute path never starts with "-", so the sidecar cannot take it for an option.
  std::error_code ec;
  const std::filesystem::path absolute_photo = std::filesystem::absolute(photo, ec);
  platform::ProcessOptions options;
  options.timeout = timeout;
  options.extra_env = {{kOcrThreadLimitVariable, "1"}};
  auto out = platform::run_process(std::filesystem::absolute(sidecar, ec).string(),
                                   {(ec ? photo : absolute_photo).string()}, options);
  if (!out) return fail(std::move(out).error().context("spawning " + sidecar.string()));
  // Copied into a string at once, since a view of the decoded temporary would dangle after this
  // statement.
  const std::string complaint(trim_white_space(utf8_lossy(out->stderr_text)));
  // Tested before the signal, so that a run killed at its limit is reported as a timeout. Output
  // is parsed only after exit code 0.
  if (out->timed_out)
    return fail(fmt::format("vision_ocr exit killed after {} ms: {}", timeout.count(), complaint));
  if (out->signal != 0)
    return fail(fmt::format("vision_ocr exit signal {}: {}", out->signal, complaint));
  if (out->exit_code != 0)
    return fail(fmt::format("vision_ocr exit {}: {}", out->exit_code, complaint));
  auto parsed = parse_vision_result(out->stdout_text);
  if (!parsed) return fail(std::move(parsed).error().context("parsing vision_ocr JSON"));
  return parsed;
}

Result<std::vector<JerseyRead>> read_jersey_numbers_with_fallback(
    const LocalEngine& engine, const image::RgbPixels& image, const std::filesystem::path& photo,
    std::chrono::milliseconds sidecar_timeout) {
  // Drops the flag, so here a failed sidecar looks the same as a photo without numbers.
  return QTRY(read_jersey_numbers_with_fallback_outcome(engine, image, photo, sidecar_timeout))
      .reads;
}

Result<FallbackReads> read_jersey_numbers_with_fallback_outcome(
    const LocalEngine& engine, const image::RgbPixels& image, const std::filesystem::path& photo,
    std::chrono::milliseconds sidecar_timeout) {
  // A model error returns from here, so the sidecar is tried only after a read that succeeded and
  // found nothing.
  auto reads =
      dedupe_jersey_reads(QTRY(read_jersey_numbers(engine, image, FULL_IMAGE_JERSEY_PARAMS)));
  if (!reads.empty() || !engine.ocr_sidecar_path()) {
    sort_reads_by_confidence(reads);
    return FallbackReads{std::move(reads), false};
  }
  LOG_INFO(kTarget, "yolo returned 0 candidates — trying vision_ocr fallback for {}",
           photo.string());
  auto result = run_vision_ocr_sidecar(*engine.ocr_sidecar_path(), photo, sidecar_timeout);
  if (!result) {
    LOG_WARN(kTarget, "vision_ocr fallback failed for {}: {}", photo.string(),
             result.error().outermost());
    return FallbackReads{{}, true};
  }
  auto accepted = accept_vision_observations(*result);
  // `accepted` is counted before duplicates are removed, so it can exceed the number of reads
  // returned.
  LOG_INFO(kTarget, "vision_ocr fallback: persons={} text_obs={} accepted={}",
           result->persons.size(), result->observations.size(), accepted.size());
  auto out = dedupe_jersey_reads(std::move(accepted));
  sort_reads_by_confidence(out);
  return FallbackReads{std::move(out), false};
}

}  // namespace face
}  // namespace quillmar
