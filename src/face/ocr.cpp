/*
 * Picks at most one jersey number out of the reads found on a headshot. The overload taking the
 * app looks up the shared engine and hands it to the overload that does the work: read, merge
 * duplicates, sort, then test the front read. A missing engine or missing jersey models gives an
 * empty result, not an error, while a failed read goes back to the caller.
 */
#include "face/ocr.h"

#include <algorithm>

#include "core/log.h"
#include "face/local/jersey_reader.h"

namespace quillmar::face {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::face::ocr";
}

Result<std::optional<std::string>> ocr_headshot_jersey_number(const AppHandle& app,
                                                              const image::RgbPixels& headshot) {
  auto engine = app.state<LocalEngine>();
  if (!engine) {
    LOG_WARN(kTarget, "ocr (headshot-full): LocalEngine not initialized — returning no number");
    return std::optional<std::string>{};
  }
  return ocr_headshot_jersey_number(*engine, headshot);
}

Result<std::optional<std::string>> ocr_headshot_jersey_number(const LocalEngine& engine,
                                                              const image::RgbPixels& headshot) {
  if (!engine.has_jersey_models()) return std::optional<std::string>{};
  auto reads =
      dedupe_jersey_reads(QTRY(read_jersey_numbers(engine, headshot, HEADSHOT_JERSEY_PARAMS)));
  sort_reads_by_confidence(reads);
  if (!reads.empty()) {
    std::string digits;
    std::copy_if(reads.front().text.begin(), reads.front().text.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    // Only the front read counts: "123" followed by "7" gives none, because the second read is not
    // tried.
    if (!digits.empty() && digits.size() <= 2) {
      LOG_INFO(kTarget, "ocr (headshot-full): parsed=\"{}\"", digits);
      return std::optional<std::string>(digits);
    }
  }
  LOG_INFO(kTarget, "ocr (headshot-full): no jersey number above threshold");
  return std::optional<std::string>{};
}

}  // namespace quillmar::face
