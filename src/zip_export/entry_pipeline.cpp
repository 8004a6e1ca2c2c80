#include "zip_export/entry_pipeline.h"

#include <algorithm>
#include <thread>

#include "core/final_name.h"
#include "core/page_path.h"
#include "core/photo_kind.h"
#include "core/text.h"
#include "exif/metadata_source.h"
#include "image/image.h"
#include "image/jpeg_carry.h"
#include "image/stored_pixels.h"
#include "platform/catalog_fs.h"
#include "platform/fd.h"
#include "platform/fd_io.h"
#include "platform/file_io.h"

namespace quillmar::zip_export {

struct SourceFile {
  explicit SourceFile(int fd) : fd(fd) {}
  platform::Fd fd;
};

namespace {

constexpr int kLevel = 6;
// Smaller pieces would spend more on their code tables than they save.
constexpr size_t kMinPiece = 32 * 1024;
constexpr uint8_t kCropQuality = 92;
// Large enough for medium-format files; beyond it a crop re-encode refuses before decoding.
constexpr uint64_t kMaxDecodePixels = 200'000'000;

unsigned thread_count(unsigned wanted) {
  if (wanted > 0) return wanted;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Reads exactly `length` bytes at `offset`; a file that ends sooner changed while it was read.
Status read_at(int fd, uint64_t offset, size_t length, std::string& out) {
  out.resize(length);
  return with_context(platform::read_exactly_at(fd, out.data(), length, offset), "reading source");
}

Result<DeflatedPiece> read_and_deflate(const SourceFile& file, uint64_t offset, size_t length) {
  std::string bytes;
  QTRY_VOID(read_at(file.fd.get(), offset, length, bytes));
  return with_context(deflate_piece(bytes, kLevel), "writing zip entry");
}

// The crop re-encode: decoded as stored, cropped and encoded whole in memory, so a failure
// leaves nothing in the archive.
Result<std::string> crop_and_encode(const std::string& source, const image::PhotoCrop& crop) {
  {
    auto fd = with_context(platform::open_for_reading(source), "opening " + source);
    if (!fd) return fail(std::move(fd).error());
    platform::Fd probe(*fd);
  }
  auto decoded = with_context(image::decode_image_file_as(source, "jpeg", kMaxDecodePixels),
                              "decoding " + source);
  if (!decoded) return fail(std::move(decoded).error());
  image::Pixels8 cropped;
  if (image::crop_straightens(crop)) {
    auto pixels = with_context(image::stored_pixels(*decoded), "decoding " + source);
    if (!pixels) return fail(std::move(pixels).error());
    cropped = image::render_crop(std::move(*pixels), crop);
  } else {
    // Only the cut is kept while the photo decodes: the same pixels the renderer would cut from
    // the whole frame, without the frame's buffer (the largest of the job) and its copy.
    const image::Image stored = image::as_stored(*decoded);
    const auto cut = image::crop_cut(stored.size().width, stored.size().height, crop);
    auto area =
        with_context(image::to_rgb8_area_as_stored(stored, {cut.x, cut.y, cut.width, cut.height}),
                     "decoding " + source);
    if (!area) return fail(std::move(area).error());
    cropped = {area->width, area->height, 3, std::move(area->data)};
  }
  return with_context(
      image::encode_jpeg_carrying(cropped, kCropQuality, image::read_carried_look(source)),
      "re-encoding cropped JPEG");
}

// A job's rank. Crops come first, in archive order: each is one long job that cannot be
// shared, while deflating is cut into short pieces that any idle core can take, so pieces wait
// for the crops queued before them and fill the cores that the last crops leave idle. Pieces
// run in archive order, an entry's in their own order.
uint64_t job_rank(uint64_t order, size_t piece) {
  constexpr uint64_t kPieces = uint64_t(1) << 62;
  return kPieces | (order << 24) | std::min<uint64_t>(piece, (uint64_t(1) << 24) - 1);
}
uint64_t crop_rank(uint64_t order) {
  return order;
}

// The crop encoded, then its pieces handed to the workers; what they make is the entry's stream.
Result<CroppedJpeg> crop_and_deflate(RankedPool& workers, const std::string& source,
                                     const image::PhotoCrop& crop, uint64_t order,
                                     size_t piece_size) {
  auto jpeg = std::make_shared<const std::string>(QTRY(crop_and_encode(source, crop)));
  CroppedJpeg out;
  out.size = jpeg->size();
  for (size_t at = 0; at < jpeg->size(); at += piece_size) {
    const std::string_view piece = std::string_view(*jpeg).substr(at, piece_size);
    out.pieces.push_back(workers.submit(job_rank(order, out.pieces.size()), [jpeg, piece] {
      return with_context(deflate_piece(piece, kLevel), "writing zip entry");
    }));
  }
  return out;
}

}  // namespace

EntryPipeline::EntryPipeline(const std::vector<std::string>& paths, bool embed_metadata,
                             const std::map<std::string, image::PhotoCrop>& crops,
                             const PipelineOptions& options)
    : paths_(paths),
      embed_metadata_(embed_metadata),
      crops_(crops),
      piece_size_(std::max(options.piece_size, kMinPiece)),
      max_pieces_(4 * thread_count(options.threads)),
      max_crops_(4 * thread_count(options.threads)),
      max_planned_(4 * thread_count(options.threads) + 2),
      workers_(thread_count(options.threads)) {}

EntryPipeline::~EntryPipeline() = default;

bool EntryPipeline::done() const {
  return planned_.empty() && next_path_ >= paths_.size();
}

PlannedPath& EntryPipeline::front() {
  if (planned_.empty()) plan_next();
  pump();
  return planned_.front();
}

void EntryPipeline::pop_front() {
  PlannedPath& gone = planned_.front();
  drop(gone.photo);
  if (gone.sidecar) drop(*gone.sidecar);
  planned_.pop_front();
  pump();
}

EntryData EntryPipeline::plan_copy(const std::string& source, uint64_t order) {
  EntryData entry;
  entry.order = order;
  entry.source = source;
  Result<int> fd = platform::open_for_reading(source);
  if (!fd) {
    entry.open_error = std::move(fd).error().context("opening " + source);
    return entry;
  }
  auto file = std::make_shared<SourceFile>(*fd);
  std::optional<uint64_t> size = platform::regular_file_size(*fd);
  if (!size) {
    // Folders, pipes and devices have no size to cut: the writer streams them itself.
    entry.kind = EntryData::Kind::Stream;
    return entry;
  }
  entry.file = std::move(file);
  entry.size = *size;
  entry.piece_count = static_cast<size_t>((entry.size + piece_size_ - 1) / piece_size_);
  return entry;
}

void EntryPipeline::plan_next() {
  const std::string& path = paths_[next_path_++];
  PlannedPath plan;
  plan.path = path;
  if (Status gate = check_page_path(path, PagePathRule::AnyForm); !gate) {
    plan.refused = std::move(gate).error();
    planned_.push_back(std::move(plan));
    return;
  }
  auto name = final_name(path);
  if (!name || utf8_error(*name)) {
    planned_.push_back(std::move(plan));
    return;
  }
  // A backslash would make a folder of the name for extractors that read it as a separator.
  std::replace(name->begin(), name->end(), '\\', '_');
  plan.name = name;
  auto crop = crops_.find(path);
  if (crop != crops_.end() && !image::is_identity_crop(crop->second) && has_jpeg_suffix(*name)) {
    plan.photo.kind = EntryData::Kind::Crop;
    plan.photo.order = next_order_++;
    plan.photo.source = path;
    plan.photo.crop = crop->second;
  } else {
    plan.photo = plan_copy(path, next_order_++);
  }
  if (embed_metadata_ && classify_photo_extension(path) == PhotoFileKind::Raw) {
    for (const auto& candidate : exif::raw_sidecar_paths(path)) {
      if (platform::is_file_following_links(candidate)) {
        plan.sidecar_path = candidate;
        plan.sidecar = plan_copy(candidate, next_order_++);
        break;
      }
    }
  }
  planned_.push_back(std::move(plan));
}

void EntryPipeline::submit(EntryData& entry) {
  if (entry.kind == EntryData::Kind::Crop) {
    if (entry.crop && crops_in_flight_ < max_crops_) {
      ++crops_in_flight_;
      entry.cropped =
          workers_.submit(crop_rank(entry.order),
                          [this, source = entry.source, crop = *entry.crop, order = entry.order] {
                            return crop_and_deflate(workers_, source, crop, order, piece_size_);
                          });
      entry.crop.reset();
    }
    return;
  }
  while (entry.kind == EntryData::Kind::Pieces && entry.submitted < entry.piece_count &&
         pieces_in_flight_ < max_pieces_) {
    const uint64_t offset = uint64_t(entry.submitted) * piece_size_;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(piece_size_, entry.size - offset));
    entry.pending.push_back(workers_.submit(
        job_rank(entry.order, entry.submitted),
        [file = entry.file, offset, length] { return read_and_deflate(*file, offset, length); }));
    ++entry.submitted;
    ++pieces_in_flight_;
  }
}

// Hands out work in archive order while the limits allow, planning paths ahead as needed.
void EntryPipeline::pump() {
  for (auto& plan : planned_) {
    submit(plan.photo);
    if (plan.sidecar) submit(*plan.sidecar);
  }
  while (next_path_ < paths_.size() && planned_.size() < max_planned_ &&
         pieces_in_flight_ < max_pieces_) {
    plan_next();
    submit(planned_.back().photo);
    if (planned_.back().sidecar) submit(*planned_.back().sidecar);
  }
}

Result<DeflatedPiece> EntryPipeline::next_piece(EntryData& entry) {
  if (entry.pending.empty()) pump();
  if (entry.pending.empty()) return fail("no piece is left");
  auto future = std::move(entry.pending.front());
  entry.pending.pop_front();
  Result<DeflatedPiece> piece = future.get();
  --pieces_in_flight_;
  pump();
  return piece;
}

Result<CroppedJpeg> EntryPipeline::cropped(EntryData& entry) {
  if (!entry.cropped.valid()) pump();
  if (!entry.cropped.valid()) return fail("the crop was not started");
  Result<CroppedJpeg> out = entry.cropped.get();
  --crops_in_flight_;
  pump();
  return out;
}

void EntryPipeline::drop(EntryData& entry) {
  entry.submitted = entry.piece_count;
  entry.crop.reset();
  while (!entry.pending.empty()) {
    entry.pending.front().wait();
    entry.pending.pop_front();
    --pieces_in_flight_;
  }
  if (entry.cropped.valid()) {
    entry.cropped.wait();
    entry.cropped = {};
    --crops_in_flight_;
  }
  entry.file.reset();
}

}  // namespace quillmar::zip_export
