#pragma once
// The entries of one archive read, cropped and deflated ahead of the writer on a few worker
// threads, while the writer takes them one after the other in request order.
//
// A copied file is read in pieces of `piece_size` bytes and the pieces are deflated side by
// side, each on its own, joining into one stream. A cropped JPEG is decoded, cut and encoded on
// one worker, several crops side by side; its encoded bytes are then cut into pieces of the same
// size and deflated side by side like a file's. Workers take waiting crops before waiting
// pieces, each kind in archive order: a crop is one long job, pieces are short ones that fill
// the cores the last crops leave idle. What is written depends only on the bytes and
// `piece_size`, so an archive is the same whatever the number of threads.
//
// Memory: at most 4 x threads pieces of files are in flight (each its input and its compressed
// form, about 2 x `piece_size`: 64 MiB for 8 threads at 1 MiB), plus one kept compressor per
// thread (under 1 MiB each). At most 4 x threads crops are started and not yet written, so that
// a crop starts as soon as a core is free even while the writer waits for an earlier entry; at
// most `threads` of them are being decoded and encoded at once (each one decoded photo, or only
// its cut when it is not straightened, and its JPEG), the others hold their JPEG and its
// compressed pieces (at most about twice the JPEG: 32 x 2 x 10 MB for 8 threads and 24 MP
// photos). Plus one open file per planned path (at most 4 x threads + 2).
// None of it grows with the archive; only the writer's list of entry names does.

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "image/photo_crop.h"
#include "zip_export/piece_deflate.h"
#include "zip_export/ranked_pool.h"

namespace quillmar::zip_export {

struct PipelineOptions {
  unsigned threads = 0;  // 0: one per core
  size_t piece_size = size_t(1) << 20;
};

// A crop's JPEG on its way: its size, and its pieces being deflated.
struct CroppedJpeg {
  uint64_t size = 0;
  std::vector<std::future<Result<DeflatedPiece>>> pieces;
};

struct SourceFile;

// One entry's data on its way to the writer.
struct EntryData {
  enum class Kind { Pieces, Crop, Stream };
  Kind kind = Kind::Pieces;
  uint64_t order = 0;  // the entry's place in the archive, which ranks its jobs
  std::string source;
  std::optional<Error> open_error;  // "opening {}", for a copy whose source did not open
  std::shared_ptr<SourceFile> file;
  uint64_t size = 0;
  size_t piece_count = 0;
  size_t submitted = 0;
  std::deque<std::future<Result<DeflatedPiece>>> pending;
  std::optional<image::PhotoCrop> crop;
  std::future<Result<CroppedJpeg>> cropped;
};

// One requested path as planned: its usable file name (none when it has no usable one), its
// data, and for a raw photo with `embed_metadata` its sidecar beside it, if one exists. A path
// holding a NUL byte is refused by the page-path gate first (a source is only read, so a
// relative one is taken as it is).
struct PlannedPath {
  std::string path;
  std::optional<Error> refused;  // the page-path gate's refusal: nothing is named or opened
  std::optional<std::string> name;
  EntryData photo;
  std::optional<std::string> sidecar_path;
  std::optional<EntryData> sidecar;
};

class EntryPipeline {
 public:
  EntryPipeline(const std::vector<std::string>& paths, bool embed_metadata,
                const std::map<std::string, image::PhotoCrop>& crops,
                const PipelineOptions& options);
  ~EntryPipeline();
  EntryPipeline(const EntryPipeline&) = delete;
  EntryPipeline& operator=(const EntryPipeline&) = delete;

  bool done() const;
  // The next path in request order; planned now if it was not yet.
  PlannedPath& front();
  void pop_front();

  // The entry's next piece, waiting for it.
  Result<DeflatedPiece> next_piece(EntryData& entry);
  // A crop entry's JPEG, waiting for it to be encoded (its pieces may still be deflating).
  Result<CroppedJpeg> cropped(EntryData& entry);
  // Gives up the rest of an entry: nothing more of it is read.
  void drop(EntryData& entry);

 private:
  void plan_next();
  EntryData plan_copy(const std::string& source, uint64_t order);
  void submit(EntryData& entry);
  void pump();

  const std::vector<std::string>& paths_;
  bool embed_metadata_;
  const std::map<std::string, image::PhotoCrop>& crops_;
  size_t piece_size_;
  size_t max_pieces_;
  size_t max_crops_;
  size_t max_planned_;
  size_t next_path_ = 0;
  uint64_t next_order_ = 0;
  size_t pieces_in_flight_ = 0;
  size_t crops_in_flight_ = 0;
  std::deque<PlannedPath> planned_;
  RankedPool workers_;  // last: joined before the entries it works for go
};

}  // namespace quillmar::zip_export
