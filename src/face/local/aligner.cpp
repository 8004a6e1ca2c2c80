/*
 * Prepares a detected face for recognition and computes its embedding. A similarity transform is
 * fitted from the five landmarks to the template, tolerating badly placed points, and its inverse
 * is used to sample the photo for each crop pixel. The resulting crop is the input of both the
 * focus measure and the recognizer. The embedding leaves here with unit length, so later
 * comparisons depend on direction alone.
 */
#include "face/local/aligner.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>

namespace quillmar::face {

namespace {

struct Pt {
  float x, y;
};

// Least-squares similarity carrying `idx` points of p onto q.
bool fit(const Landmarks& p, const Landmarks& q, const std::vector<int>& idx, Similarity& out) {
  float mpx = 0, mpy = 0, mqx = 0, mqy = 0;
  for (int k : idx) {
    mpx += p[k][0], mpy += p[k][1], mqx += q[k][0], mqy += q[k][1];
  }
  // `idx` must not be empty, since the means divide by its size.
  const float n = float(idx.size());
  mpx /= n, mpy /= n, mqx /= n, mqy /= n;
  float s = 0, da = 0, db = 0;
  for (int k : idx) {
    float ux = p[k][0] - mpx, uy = p[k][1] - mpy, vx = q[k][0] - mqx, vy = q[k][1] - mqy;
    // With both point sets centred, the best a and b are the summed dot and cross products over
    // the summed squared lengths. Carrying (0,0), (2,0) onto (0,0), (0,4) gives s = 2, da = 0, db
    // = 4, so a = 0 and b = 2: a quarter turn at double size.
    s += ux * ux + uy * uy;
    da += ux * vx + uy * vy;
    db += ux * vy - uy * vx;
  }
  // Points that nearly coincide fix no rotation or scale, and the divisions below would blow up.
  if (s < 1e-9f) return false;
  out.a = da / s;
  out.b = db / s;
  // The shift makes the mean of p land exactly on the mean of q.
  out.tx = mqx - (out.a * mpx - out.b * mpy);
  out.ty = mqy - (out.b * mpx + out.a * mpy);
  return true;
}

int32_t floor_i32(float v) {
  if (std::isnan(v)) return 0;
  float f = std::floor(v);
  if (f <= float(INT32_MIN)) return INT32_MIN;
  // float(INT32_MAX) rounds up to 2147483648, so the test must be >= for the cast below to stay in
  // range.
  if (f >= float(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(f);
}

}  // namespace

Result<Similarity> fit_similarity(const Landmarks& p) {
  const Landmarks& q = FACE_TEMPLATE_112;
  std::vector<int> best;
  for (int i = 0; i < 4; ++i) {
    // Two points determine a similarity exactly, so each of the ten pairs proposes a transform and
    // the five points vote on it.
    for (int j = i + 1; j < 5; ++j) {
      float mx = (p[i][0] + p[j][0]) / 2, my = (p[i][1] + p[j][1]) / 2;
      float spread = (p[i][0] - mx) * (p[i][0] - mx) + (p[i][1] - my) * (p[i][1] - my) +
                     (p[j][0] - mx) * (p[j][0] - mx) + (p[j][1] - my) * (p[j][1] - my);
      if (spread < 1e-9f) continue;
      Similarity t;
      if (!fit(p, q, {i, j}, t)) continue;
      std::vector<int> inliers;
      for (int k = 0; k < 5; ++k) {
        float x = t.a * p[k][0] - t.b * p[k][1] + t.tx - q[k][0];
        float y = t.b * p[k][0] + t.a * p[k][1] + t.ty - q[k][1];
        // The squared distance is compared with 3 * 3 = 9, in template pixels.
        if (x * x + y * y <= 9.0f) inliers.push_back(k);
      }
      // The strict comparison keeps the earlier pair when two have equally many inliers.
      if (inliers.size() > best.size()) best = std::move(inliers);
    }
  }
  // Reached when no pair won two votes, for example with NaN landmarks or five coincident points;
  // the latter then fail in the refit.
  if (best.size() < 2) best = {0, 1, 2, 3, 4};
  Similarity t;
  if (!fit(p, q, best, t)) return fail("similarity refit on inliers failed");
  return t;
}

Result<std::vector<uint8_t>> align_face(const image::RgbPixels& photo, const Landmarks& points) {
  Similarity t = QTRY(fit_similarity(points));
  const float d = t.a * t.a + t.b * t.b;
  if (std::fabs(d) < 1e-9f) return fail("similarity transform is singular");
  std::vector<uint8_t> crop(size_t(kCropSide) * kCropSide * 3, 0);
  const int64_t w = photo.width, h = photo.height;
  for (uint32_t r = 0; r < kCropSide; ++r) {
    for (uint32_t c = 0; c < kCropSide; ++c) {
      // Going backwards from crop to photo fills every crop pixel once, without holes. With a =
      // 0.5, b = 0 and tx = 10, column 20 reads from x = 0.5 * 10 / 0.25 = 20.
      const float x = (t.a * (float(c) - t.tx) + t.b * (float(r) - t.ty)) / d;
      const float y = (t.a * (float(r) - t.ty) - t.b * (float(c) - t.tx)) / d;
      const int32_t x0 = floor_i32(x), y0 = floor_i32(y);
      // Flooring, unlike truncation, keeps the fraction in [0, 1) for negative positions: -0.25
      // gives x0 = -1 and fx = 0.75.
      const float fx = x - float(x0), fy = y - float(y0);
      // Widened to 64 bits because x0 may be INT32_MAX, where adding 1 would overflow.
      const int64_t xs[2] = {x0, int64_t(x0) + 1}, ys[2] = {y0, int64_t(y0) + 1};
      const float wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy};
      float sum[3] = {0, 0, 0};
      for (int j = 0; j < 2; ++j) {
        // A skipped tap adds nothing and the other weights are not rescaled, so the crop fades to
        // black at the photo's edge.
        if (ys[j] < 0 || ys[j] >= h) continue;
        for (int i = 0; i < 2; ++i) {
          if (xs[i] < 0 || xs[i] >= w) continue;
          const uint8_t* px = &photo.data[(size_t(ys[j]) * size_t(w) + size_t(xs[i])) * 3];
          const float weight = wx[i] * wy[j];
          for (int ch = 0; ch < 3; ++ch) sum[ch] += weight * float(px[ch]);
        }
      }
      uint8_t* out = &crop[(size_t(r) * kCropSide + c) * 3];
      for (int ch = 0; ch < 3; ++ch) {
        float v = std::isnan(sum[ch]) ? 0.0f : std::clamp(sum[ch], 0.0f, 255.0f);
        out[ch] = static_cast<uint8_t>(v);
      }
    }
  }
  return crop;
}

double face_focus(const std::vector<uint8_t>& crop) {
  const size_t n = kCropSide;
  std::vector<float> grey(n * n);
  for (size_t i = 0; i < n * n; ++i)
    grey[i] = 0.299f * crop[3 * i] + 0.587f * crop[3 * i + 1] + 0.114f * crop[3 * i + 2];
  double sum = 0, squares = 0;
  // The border is left out because each pixel needs four neighbours, which leaves 110 * 110 =
  // 12100 values. One pixel of grey 100 on black, away from the border, gives -400 once and 100
  // four times: mean 0, squares 200000, variance about 16.5.
  for (size_t r = 1; r + 1 < n; ++r) {
    for (size_t c = 1; c + 1 < n; ++c) {
      float lap = grey[(r - 1) * n + c] + grey[(r + 1) * n + c] + grey[r * n + c - 1] +
                  grey[r * n + c + 1] - 4 * grey[r * n + c];
      sum += lap;
      squares += double(lap) * lap;
    }
  }
  const double count = double((n - 2) * (n - 2));
  double mean = sum / count;
  // Rounding can push the difference slightly below zero for a flat crop, hence the lower limit.
  return double(float(std::max(0.0, squares / count - mean * mean)));
}

Result<std::vector<float>> embed_face(const LocalEngine& engine, const std::vector<uint8_t>& crop) {
  const size_t plane = size_t(kCropSide) * kCropSide;
  std::vector<float> tensor(plane * 3);
  // Reorders interleaved bytes into colour planes and maps 0..255 onto -1..1.
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c)
      tensor[c * plane + i] = (float(crop[3 * i + c]) - 127.5f) / 127.5f;
  auto values = engine.recognizer().with([&](ort::Session& s) -> Result<std::vector<float>> {
    auto input = ort::Input::wrap(tensor, {1, 3, kCropSide, kCropSide});
    if (!input)
      return fail(
          std::move(input).error().context("wrapping the recognizer input as a runtime value"));
    auto run = s.run(*input);
    if (!run) return fail(std::move(run).error().context("recognizer session.run"));
    if (run->size() == 0) return fail("recognizer returned no outputs");
    auto t = run->read_float(0);
    if (!t) return fail(std::move(t).error().context("extracting recognizer output tensor"));
    return std::move(t->values);
  });
  if (!values) return values;
  // The same count that `encode_embedding_blob` demands, so a wrong model is reported here and not
  // at storage time.
  if (values->size() != 512)
    return fail(fmt::format("recognizer returned {} elements, expected {}", values->size(), 512));
  float length = 0;
  for (float v : *values) length += v * v;
  length = std::max(std::sqrt(length), 1e-12f);
  for (float& v : *values) v /= length;
  return values;
}

}  // namespace quillmar::face
