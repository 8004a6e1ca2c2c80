/*
 * Finds digit words in a photo with Tesseract and reports their places as fractions of the image
 * size. read_photo_digits loads and decodes the file, then passes the pixels to read_digit_words,
 * which sets up an engine for that call, recognises the picture and walks the result word by word.
 * vision_result_json turns such a result into JSON.
 */
#include "face/sidecar/digit_reader.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include "face/local/pipeline.h"
#include "platform/file_io.h"

namespace quillmar::face::sidecar {

namespace {

// Tesseract guesses a resolution from the text size when told nothing useful; a photo has no
// meaningful one, so a fixed value keeps its warnings out of the sidecar's standard error.
constexpr int kAssumedPpi = 300;

// Tesseract returns its text as an array made with new[], so plain delete would be wrong.
struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

}  // namespace

Result<VisionResult> read_digit_words(const image::RgbPixels& photo) {
  // Also keeps the divisions by width and height below valid.
  if (photo.width == 0 || photo.height == 0) return fail("empty image");
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0)
    return fail("cannot load the Tesseract English language data");
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("tessedit_char_whitelist", "0123456789");
  api.SetVariable("debug_file", "/dev/null");
  // Three bytes per pixel and rows without padding: a width of 640 means 1920 bytes per row.
  api.SetImage(photo.data.data(), int(photo.width), int(photo.height), 3, int(photo.width) * 3);
  api.SetSourceResolution(kAssumedPpi);
  if (api.Recognize(nullptr) != 0) return fail("Tesseract recognition failed");

  VisionResult result;
  // The caller owns the iterator. It reads the engine's results, so it is declared after `api` and
  // destroyed before it.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return result;
  const double w = photo.width, h = photo.height;
  constexpr auto level = tesseract::RIL_WORD;
  do {
    std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(level));
    int left = 0, top = 0, right = 0, bottom = 0;
    // In a do-while loop, continue jumps to the condition, so Next still moves past the skipped
    // word.
    if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
    VisionTextObservation o;
    o.text = text.get();
    o.confidence = it->Confidence(level) / 100.0f;
    o.x = left / w;
    o.width = (right - left) / w;
    o.height = (bottom - top) / h;
    // Tesseract counts rows from the top. In an image 1000 high, a box from 200 to 300 gets y 0.7
    // and height 0.1.
    o.y = 1.0 - bottom / h;  // the lower edge, measured from the bottom
    result.observations.push_back(std::move(o));
  } while (it->Next(level));
  return result;
}

Result<VisionResult> read_photo_digits(const std::filesystem::path& photo) {
  auto bytes = platform::read_whole_file(photo);
  if (!bytes) return fail(std::move(bytes).error().context("reading " + photo.string()));
  auto rgb = decode_for_analysis(std::move(*bytes));
  if (!rgb) return fail(std::move(rgb).error().context("decoding " + photo.string()));
  return read_digit_words(*rgb);
}

// Both keys are present even when their lists are empty; read_digit_words fills only the
// observations.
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
