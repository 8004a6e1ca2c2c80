/*
 * Finds faces in a photo with an SCRFD network. The photo is shrunk or enlarged to fit a square
 * canvas, anchored at the top left, and run through the session; the raw heads are then decoded
 * into boxes and landmarks. Decoding sorts the heads by stride, turns anchors above the score
 * threshold into candidates, drops overlapping ones and scales the rest back. Both ends call
 * `letterbox_geometry` with the photo's own size, so the scale undone is the scale applied.
 */
#include "face/local/detector.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "core/log.h"

namespace quillmar::face {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::local::detector";
constexpr int kStrides[3] = {8, 16, 32};

using Clock = std::chrono::steady_clock;
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// float -> u32, saturating; NaN gives 0.
uint32_t saturate_u32(float v) {
  if (!(v > 0)) return 0;
  // The literal is 2^32 as a float; anything below it fits the cast.
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

struct Candidate {
  float x, y, w, h, score;
  std::array<std::array<float, 2>, 5> landmarks;
};

float iou(const Candidate& a, const Candidate& b) {
  // A negative overlap means the boxes are apart and counts as 0. Two 10 x 10 boxes shifted by 5
  // along one axis share 50 of 150, an IoU of about 0.33.
  float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  float inter = iw * ih;
  float uni =
      std::max(0.0f, a.w) * std::max(0.0f, a.h) + std::max(0.0f, b.w) * std::max(0.0f, b.h) - inter;
  if (!(uni > 0)) return 0;
  return inter / uni;
}

// Higher first; NaN after every number.
bool score_before(float a, float b) {
  // Two NaNs compare as equivalent, which keeps the strict weak ordering that `std::stable_sort`
  // requires.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

float clamp01(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

struct Bucket {
  size_t anchors = 0;
  const ort::FloatTensor* score = nullptr;
  const ort::FloatTensor* bbox = nullptr;
  const ort::FloatTensor* kps = nullptr;
};

}  // namespace

Letterbox letterbox_geometry(uint32_t width, uint32_t height) {
  Letterbox l;
  // The tighter side decides, so the whole photo fits and keeps its proportions. Nothing caps the
  // scale at 1, so small photos are enlarged. A 4000 x 2000 photo fills the canvas width and half
  // its height.
  l.scale = std::min(float(kDetectorSide) / float(width), float(kDetectorSide) / float(height));
  // The sizes are truncated, so the short side of a very thin photo can become 0; `detect_faces`
  // checks for that.
  l.new_w = saturate_u32(float(width) * l.scale);
  l.new_h = saturate_u32(float(height) * l.scale);
  return l;
}

Result<std::vector<DetectedFace>> decode_detector_outputs(
    const std::vector<ort::FloatTensor>& outputs, uint32_t width, uint32_t height) {
  // Sort the heads into stride buckets by last dimension and anchor count.
  std::vector<std::pair<size_t, const ort::FloatTensor*>> heads;
  std::set<size_t> counts;
  for (const auto& t : outputs) {
    // The last dimension tells the heads apart: 1 for scores, 4 for box distances, 10 for five
    // landmark points. An empty shape or a last dimension of 0 is read as 1, which also keeps the
    // division below from dividing by zero.
    int64_t d = t.shape.empty() || t.shape.back() == 0 ? 1 : t.shape.back();
    if (d != 1 && d != 4 && d != 10)
      return fail(fmt::format("output {} unexpected last-dim {} (shape {})", t.name, d,
                              ort::shape_text(t.shape)));
    size_t anchors = t.values.size() / static_cast<size_t>(d);
    heads.emplace_back(anchors, &t);
    counts.insert(anchors);
  }
  // The heads are matched by size and not by name or position, so this works only if the three
  // strides differ in anchor count.
  if (counts.size() != 3)
    return fail(
        fmt::format("expected 3 distinct stride bucket sizes, got [{}]", fmt::join(counts, ", ")));
  Bucket buckets[3];
  {
    size_t i = 3;
    // The set runs from small to large while the index runs down: counts 800, 3200 and 12800 land
    // in buckets 2, 1 and 0. A finer stride has more cells and therefore more anchors.
    for (size_t c : counts) buckets[--i].anchors = c;  // largest count first: stride 8
  }
  for (auto& [anchors, t] : heads) {
    for (auto& b : buckets) {
      // Score, box and landmark heads of one stride share an anchor count, which brings them into
      // the same bucket.
      if (b.anchors != anchors) continue;
      int64_t d = t->shape.empty() || t->shape.back() == 0 ? 1 : t->shape.back();
      (d == 1 ? b.score : d == 4 ? b.bbox : b.kps) = t;
    }
  }
  for (auto& b : buckets) {
    if (!b.score) return fail(fmt::format("stride bucket {}: missing score head", b.anchors));
    if (!b.bbox) return fail(fmt::format("stride bucket {}: missing bbox head", b.anchors));
    if (!b.kps) return fail(fmt::format("stride bucket {}: missing kps head", b.anchors));
  }

  std::vector<Candidate> candidates;
  for (int bi = 0; bi < 3; ++bi) {
    const Bucket& b = buckets[bi];
    const int s = kStrides[bi];
    // `g` is the number of cells along one side of this stride's grid; each cell carries two
    // anchors, hence 2 * g * g below.
    const size_t g = kDetectorSide / s;
    // Never index past a head, whatever the model gave: every head holds its anchor count.
    const size_t n = std::min(b.score->values.size(), 2 * g * g);
    for (size_t k = 0; k < n; ++k) {
      float score = b.score->values[k];
      // Written as a negation so that a NaN score is dropped too.
      if (!(score >= kDetectorScoreThreshold)) continue;
      // Both anchors of a cell share one centre. On a grid 80 wide with stride 8, k = 165 gives
      // cell 82, which is column 2, row 1, centre (16, 8).
      const size_t p = k / 2;
      const float cx = float((p % g) * s), cy = float((p / g) * s);
      const float* box = &b.bbox->values[4 * k];
      const float* lm = &b.kps->values[10 * k];
      // The head gives distances from the centre to the four edges, in strides. At centre (16, 8)
      // with stride 8, distances 1.5, 1, 2, 3 give left 4, top 0, right 32, bottom 32, so a 28 x
      // 32 box.
      float left = cx - box[0] * s, top = cy - box[1] * s;
      float right = cx + box[2] * s, bottom = cy + box[3] * s;
      Candidate c{left, top, right - left, bottom - top, score, {}};
      // Landmarks are signed offsets from the same centre, so both coordinates are added.
      for (int i = 0; i < 5; ++i) c.landmarks[i] = {cx + lm[2 * i] * s, cy + lm[2 * i + 1] * s};
      candidates.push_back(c);
    }
  }
  // Suppression below relies on the best score coming first. Equal scores keep their decoding
  // order, finer strides ahead of coarser ones.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate& a, const Candidate& b) { return score_before(a.score, b.score); });

  // Holds pointers into `candidates`, which must not grow or be reordered from here on.
  std::vector<const Candidate*> kept;
  for (const auto& c : candidates) {
    if (kept.size() >= kDetectorMaxFaces) break;
    // A candidate is compared only with boxes already kept, so one that was suppressed cannot
    // suppress others. An overlap exactly at the limit is allowed.
    bool suppressed = std::any_of(kept.begin(), kept.end(),
                                  [&](const Candidate* k) { return iou(*k, c) > kDetectorNmsIou; });
    if (!suppressed) kept.push_back(&c);
  }

  // The photo sits at the canvas origin, so undoing the letterbox takes one factor and no offset.
  // Landmarks stay in photo pixels, the unit `align_face` samples in, while the boxes become
  // fractions of the photo.
  const float inv = 1.0f / letterbox_geometry(width, height).scale;
  std::vector<DetectedFace> faces;
  for (const Candidate* c : kept) {
    DetectedFace f;
    for (int i = 0; i < 5; ++i)
      f.landmarks[i] = {c->landmarks[i][0] * inv, c->landmarks[i][1] * inv};
    f.x = clamp01(c->x * inv / float(width));
    f.w = clamp01(c->w * inv / float(width));
    f.y = clamp01(c->y * inv / float(height));
    f.h = clamp01(c->h * inv / float(height));
    f.score = c->score;
    faces.push_back(f);
  }
  return faces;
}

Result<std::vector<DetectedFace>> detect_faces(const LocalEngine& engine,
                                               const image::RgbPixels& photo) {
  // The black canvas is packed straight into the tensor: the padding is the packed value of a
  // black pixel, and the photo's rows go into the top-left corner.
  auto pack = [](uint8_t v) { return (float(v) - 127.5f) * 0.0078125f; };
  const size_t plane = size_t(kDetectorSide) * kDetectorSide;
  const auto t_pack = Clock::now();
  std::vector<float> tensor(plane * 3, pack(0));
  // Covers only the filling of the canvas; packing the photo's own pixels is counted in
  // `compose_ms`.
  const long long pack_ms = ms_since(t_pack);

  const auto t_letterbox = Clock::now();
  const Letterbox lb = letterbox_geometry(photo.width, photo.height);
  long long resize_ms = 0, compose_ms = 0;
  // A side that truncated to 0 leaves nothing to resize, and the model then sees an all-black
  // canvas.
  if (lb.new_w > 0 && lb.new_h > 0) {
    const auto t_resize = Clock::now();
    // A photo already at the letterbox size needs no resampling.
    image::RgbPixels pixels;
    const image::RgbPixels* letterboxed = &photo;
    if (lb.new_w != photo.width || lb.new_h != photo.height) {
      auto source = QTRY(image::image_from_rgb8(photo));
      // The limits cover float rounding in the scale, which could otherwise make a side exceed the
      // canvas.
      auto resized = QTRY(image::resize_exact(
          source, {std::min(lb.new_w, kDetectorSide), std::min(lb.new_h, kDetectorSide)},
          image::Filter::Triangle));
      pixels = QTRY(image::to_rgb8(resized));
      letterboxed = &pixels;
    }
    resize_ms = ms_since(t_resize);
    const auto t_compose = Clock::now();
    // The copy below writes into fixed-size planes, so its extent is bounded by the canvas
    // whichever image it reads.
    const uint32_t w = std::min(letterboxed->width, kDetectorSide);
    const uint32_t h = std::min(letterboxed->height, kDetectorSide);
    for (size_t c = 0; c < 3; ++c)
      for (uint32_t r = 0; r < h; ++r) {
        // Starts at channel c of the row's first pixel and then steps by 3, taking one colour out
        // of the interleaved bytes into its own plane.
        const uint8_t* src = &letterboxed->data[size_t(r) * letterboxed->width * 3 + c];
        float* dst = &tensor[c * plane + size_t(r) * kDetectorSide];
        for (uint32_t x = 0; x < w; ++x) dst[x] = pack(src[3 * x]);
      }
    compose_ms = ms_since(t_compose);
  }
  LOG_INFO(kTarget, "letterbox-inner: src={}x{} dst={}x{} resize={}ms compose={}ms", photo.width,
           photo.height, lb.new_w, lb.new_h, resize_ms, compose_ms);
  const long long letterbox_ms = ms_since(t_letterbox);

  const auto t_run = Clock::now();
  auto outputs =
      engine.detector().with([&](ort::Session& s) -> Result<std::vector<ort::FloatTensor>> {
        auto input = ort::Input::wrap(tensor, {1, 3, kDetectorSide, kDetectorSide});
        if (!input)
          return fail(
              std::move(input).error().context("wrapping the SCRFD input as a runtime value"));
        auto run = s.run(*input);
        if (!run) return fail(std::move(run).error().context("SCRFD session.run"));
        std::vector<ort::FloatTensor> copied;
        for (size_t i = 0; i < run->size(); ++i) {
          auto t = run->read_float(i);
          if (!t)
            return fail(
                std::move(t).error().context(fmt::format("extracting tensor {}", run->name(i))));
          // Each tensor is moved into a vector of our own inside the callback, so decoding runs
          // after the session is released.
          copied.push_back(std::move(*t));
        }
        return copied;
      });
  const long long run_ms = ms_since(t_run);
  if (!outputs) return tl::unexpected(std::move(outputs).error());

  const auto t_post = Clock::now();
  // Takes the photo's original size, not the letterboxed one, because the decoder works out the
  // scale again from it.
  auto faces = QTRY(decode_detector_outputs(*outputs, photo.width, photo.height));
  LOG_INFO(kTarget, "scrfd: letterbox={}ms pack={}ms ort.run={}ms post={}ms", letterbox_ms, pack_ms,
           run_ms, ms_since(t_post));
  return faces;
}

}  // namespace quillmar::face
