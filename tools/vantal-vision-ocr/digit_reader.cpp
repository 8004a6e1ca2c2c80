#include "digit_reader.h"

#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include "face/local/pipeline.h"

namespace quillmar::face::sidecar {

namespace {

// Tesseract guesses a resolution from the text size when told nothing useful; a photo has no
// meaningful one, so a fixed value keeps its warnings out of the sidecar's standard error.
constexpr int kAssumedPpi = 300;

struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};
struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// The photo as stored, in its own pixel format (grey stays grey), which is what Tesseract's
// own command reads; the header's size is checked before any pixel is expanded.
Result<PixPtr> read_photo_pix(const std::filesystem::path& photo) {
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeader(photo.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0)
    return fail("not an image the decoder can read");
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  if (pixels > kMaxAnalysedPixels)
    return fail(fmt::format("image is {}x{} ({} pixels), above the {}-megapixel limit", w, h,
                            pixels, kMaxAnalysedPixels / 1'000'000));
  PixPtr pix(pixRead(photo.c_str()));
  if (!pix) return fail("not an image the decoder can read");
  return pix;
}

Result<VisionResult> read_digit_words(Pix* photo) {
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0)
    return fail("cannot load the Tesseract English language data");
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("tessedit_char_whitelist", "0123456789");
  api.SetVariable("debug_file", "/dev/null");
  api.SetImage(photo);
  api.SetSourceResolution(kAssumedPpi);
  if (api.Recognize(nullptr) != 0) return fail("Tesseract recognition failed");

  VisionResult result;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return result;
  const double w = pixGetWidth(photo), h = pixGetHeight(photo);
  constexpr auto level = tesseract::RIL_WORD;
  do {
    std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(level));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
    VisionTextObservation o;
    o.text = text.get();
    o.confidence = it->Confidence(level) / 100.0f;
    o.x = left / w;
    o.width = (right - left) / w;
    o.height = (bottom - top) / h;
    o.y = 1.0 - bottom / h;  // the lower edge, measured from the bottom
    result.observations.push_back(std::move(o));
  } while (it->Next(level));
  return result;
}

}  // namespace

Result<VisionResult> read_photo_digits(const std::filesystem::path& photo) {
  // Only our own message for a file that does not decode goes to standard error.
  setMsgSeverity(L_SEVERITY_NONE);
  auto pix = read_photo_pix(photo);
  if (!pix) return fail(std::move(pix).error().context("decoding " + photo.string()));
  return read_digit_words(pix->get());
}

Json vision_result_json(const VisionResult& result) {
  Json persons = Json::array();
  for (const auto& p : result.persons)
    persons.push_back({{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}});
  Json observations = Json::array();
  for (const auto& o : result.observations) {
    Json j = Json::object();
    j["text"] = o.text;
    j["confidence"] = o.confidence;
    j["x"] = o.x;
    j["y"] = o.y;
    j["width"] = o.width;
    j["height"] = o.height;
    observations.push_back(std::move(j));
  }
  Json out = Json::object();
  out["persons"] = std::move(persons);
  out["observations"] = std::move(observations);
  return out;
}

}  // namespace quillmar::face::sidecar
