#include "processing/transfer/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "core/final_name.h"
#include "core/log.h"
#include "core/page_path.h"
#include "core/photo_kind.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/pool.h"
#include "image/image.h"
#include "image/jpeg_carry.h"
#include "image/stored_pixels.h"
#include "platform/file_io.h"
#include "platform/file_reader.h"
#include "platform/no_overwrite.h"
#include "store/crops.h"

namespace quillmar::processing {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::processing::transfer";

uint32_t round_u32(double v) {
  v = std::round(v);  // half away from zero
  if (!(v > 0)) return 0;
  if (v >= double(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

struct Transform {
  std::optional<image::PhotoCrop> crop;
  int64_t max_long_edge = 0;
  uint8_t quality = 92;
};

// The source decoded as stored, cropped, then shrunk. Without a crop a JPEG shrinks while it
// decodes (by 2, 4 or 8, never below the final size) and Lanczos-3 takes it the rest of the
// way; a crop is defined on the full stored grid, so a cropped photo decodes whole.
Result<image::Pixels8> shaped_pixels(const std::string& source, const Transform& t) {
  const bool shrink_on_load = !t.crop && t.max_long_edge > 0;
  const auto wanted = static_cast<uint32_t>(
      std::min<int64_t>(t.max_long_edge, std::numeric_limits<uint32_t>::max()));
  auto decoded = image::decode_image_file(source, shrink_on_load ? wanted : 0);
  if (!decoded) {
    // A source that cannot be opened says so, rather than what the decoder makes of it.
    if (auto opened = platform::FileReader::open(source); !opened)
      return fail(std::move(opened).error().context("opening " + source));
    return fail(std::move(decoded).error().context("decoding " + source));
  }
  const image::Image stored = image::as_stored(*decoded);
  if (shrink_on_load) {
    if (std::max(stored.width(), stored.height()) <= t.max_long_edge)
      return with_context(image::stored_pixels(stored), "decoding " + source);
    auto shrunk =
        with_context(image::resize_exact(stored, shrink_size(stored.size(), t.max_long_edge),
                                         image::Filter::Lanczos3),
                     "resizing " + source);
    if (!shrunk) return fail(std::move(shrunk).error());
    return with_context(image::stored_pixels(*shrunk), "resizing " + source);
  }
  auto pixels = with_context(image::stored_pixels(stored), "decoding " + source);
  if (!pixels) return fail(std::move(pixels).error());
  image::Pixels8 out = std::move(*pixels);
  if (t.crop) out = image::render_crop(std::move(out), *t.crop);
  if (t.max_long_edge > 0 && std::max(out.width, out.height) > t.max_long_edge) {
    image::Size to = shrink_size({out.width, out.height}, t.max_long_edge);
    auto shrunk = with_context(image::resize_pixels(out, to), "resizing " + source);
    if (!shrunk) return fail(std::move(shrunk).error());
    out = std::move(*shrunk);
  }
  return out;
}

// The new JPEG's bytes, made whole in memory; the pixels stay as stored and the source's
// orientation and colour profile are carried so the copy looks like the original.
Result<std::string> transform_jpeg(const std::string& source, const Transform& t) {
  auto out = QTRY(shaped_pixels(source, t));
  return with_context(image::encode_jpeg_carrying(out, t.quality, image::read_carried_look(source)),
                      "encoding JPEG");
}

// Copy mode with a transform: the encoded JPEG (rendered ahead), or on any failure the
// source's bytes.
Result<bool> copy_transformed(const std::string& source, const std::filesystem::path& target,
                              const Result<std::string>& jpeg) {
  if (!has_jpeg_suffix(source)) return platform::copy_file_exclusive(source, target);
  Result<bool> written =
      jpeg ? platform::write_file_exclusive(target, *jpeg) : Result<bool>(fail(jpeg.error()));
  if (written) return *written;
  LOG_WARN(kLogTarget, "transfer transform failed for {}: {}, falling back to byte-copy", source,
           written.error().chain());
  return platform::copy_file_exclusive(source, target);
}

// One path as planned ahead of its placing: its failure before any file work, or its name,
// action and what runs ahead for it: the render of a JPEG to transform, or a plain copy made
// whole under a hidden name.
struct PlannedItem {
  enum class Action { Copy, Move, Transform };
  std::string path;
  std::optional<std::string> failure;
  std::string name;
  Action action = Action::Copy;
  std::optional<std::future<Result<std::string>>> jpeg;
  std::optional<std::future<Result<platform::StagedCopy>>> copy;
};

// The renders and copies of the next items, as many side by side as the blocking pool runs
// jobs (one per core), while the current item is placed; items are placed in request order, so
// names are given as they would be one item at a time. At most that many renders or copies are
// running or waiting to be placed, each one photo's pixels and JPEG, or one open source and
// hidden copy.
struct RenderAhead {
  std::deque<PlannedItem> items;
  size_t width = std::max(1u, std::thread::hardware_concurrency());
  size_t pending = 0;
  std::optional<ThreadPool> workers;

  bool has_room() const { return pending < width && items.size() < 4 * width; }
  template <class F>
  auto run(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if (!workers) workers.emplace(width, width, false);
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    workers->post([task] { (*task)(); });
    ++pending;
    return future;
  }
  template <class T>
  Result<T> take(std::optional<std::future<Result<T>>>& ahead) {
    if (!ahead) return fail("nothing ran ahead");
    --pending;
    Result<T> out = ahead->get();
    ahead.reset();
    return out;
  }
};

}  // namespace

image::Size shrink_size(image::Size size, int64_t long_edge) {
  const float s =
      static_cast<float>(long_edge) / static_cast<float>(std::max(size.width, size.height));
  const uint32_t box_w = std::max<uint32_t>(1, round_u32(std::round(float(size.width) * s)));
  const uint32_t box_h = std::max<uint32_t>(1, round_u32(std::round(s * float(size.height))));
  const double r = std::min(double(box_w) / size.width, double(box_h) / size.height);
  return {std::max<uint32_t>(1, round_u32(size.width * r)),
          std::max<uint32_t>(1, round_u32(size.height * r))};
}

uint8_t effective_quality(std::optional<uint8_t> chosen) {
  if (!chosen || *chosen == 0) return 92;
  return std::clamp<uint8_t>(*chosen, 60, 100);
}

Result<BatchResult> transfer_files(db::DbPool& pool, const TransferRequest& req) {
  auto mode = parse_transfer_mode(req.mode);
  if (!mode) return fail(fmt::format("invalid mode: {}", req.mode));
  std::error_code ec;
  std::filesystem::create_directories(req.dest, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  sweep_interrupted_copies(req.dest);

  const bool reencode = req.jpeg_quality && *req.jpeg_quality != 0 && *mode == TransferMode::Copy;
  BatchResult result;
  result.total = req.paths.size();
  result.destination_folder = req.dest;
  RenderAhead ahead;
  auto plan = [&](const std::string& path) {
    PlannedItem item;
    item.path = path;
    // A path cut short at a NUL byte would name another file; a source that is moved away must
    // be absolute too, or a file of the working folder would go.
    if (auto gate = check_page_path(path, source_rule(*mode)); !gate) {
      item.failure = gate.error().outermost();
      return item;
    }
    auto name = final_name(path);
    if (!name) {
      item.failure = "could not extract file name";
      return item;
    }
    item.name = std::move(*name);
    Transform t{std::nullopt, req.max_long_edge, effective_quality(req.jpeg_quality)};
    if (req.apply_crops) {
      std::optional<image::PhotoCrop> crop;
      {
        auto writer = pool.writer();
        crop = store::load_crops(*writer, path);
      }
      if (crop && !image::is_identity_crop(*crop)) t.crop = std::move(crop);
    }
    const bool shaped = t.crop || req.max_long_edge > 0;
    if (*mode == TransferMode::Move)
      item.action = PlannedItem::Action::Move;
    else if (shaped || reencode)
      item.action = PlannedItem::Action::Transform;
    if (item.action == PlannedItem::Action::Transform && has_jpeg_suffix(path))
      item.jpeg = ahead.run([path, t] { return transform_jpeg(path, t); });
    else if (item.action == PlannedItem::Action::Copy)
      item.copy =
          ahead.run([path, dest = req.dest] { return platform::StagedCopy::make(path, dest); });
    return item;
  };
  for (size_t next = 0, done = 0; done < req.paths.size(); ++done) {
    while (next < req.paths.size() && (next == done || ahead.has_room()))
      ahead.items.push_back(plan(req.paths[next++]));
    PlannedItem item = std::move(ahead.items.front());
    ahead.items.pop_front();
    const std::string& path = item.path;
    if (item.failure) {
      result.failed.push_back({path, *item.failure});
      continue;
    }
    Result<std::string> jpeg = ahead.take(item.jpeg);
    Result<platform::StagedCopy> copy = ahead.take(item.copy);
    PlaceAttempt attempt;
    if (item.action == PlannedItem::Action::Move) {
      attempt = [&](const std::filesystem::path& target) { return move_file(path, target); };
    } else if (item.action == PlannedItem::Action::Transform) {
      attempt = [&](const std::filesystem::path& target) {
        return copy_transformed(path, target, jpeg);
      };
    } else {
      // A copy that failed fails at the first free name, as it would have been made there.
      attempt = [&](const std::filesystem::path& target) -> Result<bool> {
        if (!copy) return fail(copy.error());
        return copy->place(target);
      };
    }
    Destination placed;
    Status done_placing = place_at_free_name(req.dest, item.name, attempt, placed);
    if (placed.suffixed) ++result.renamed;
    if (!done_placing) {
      result.failed.push_back({path, done_placing.error().outermost()});
      continue;
    }
    if (item.action == PlannedItem::Action::Copy) {
      if (Status synced = platform::sync_folder(req.dest); !synced) {
        result.failed.push_back({path, synced.error().outermost()});
        continue;
      }
    }
    (void)carry_over_rating(pool, *mode, path, utf8_lossy(placed.target.string()));
    ++result.succeeded;
  }
  return result;
}

}  // namespace quillmar::processing
