/*
 * Compresses buffers to raw deflate in two ways. Whole buffers go through a libdeflate compressor
 * kept per thread, and deflate_piece reworks that finished stream so that another piece can follow
 * it. deflate_in_pieces instead splits one buffer among threads and runs zlib on each part, primed
 * with the bytes before it, so matches can reach back across the cuts.
 */
#include "zip_export/piece_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "zip_export/deflate_blocks.h"

namespace quillmar::zip_export {

namespace {

constexpr size_t kWindow = 32 * 1024;

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// One compressor per thread and level, kept: allocating one costs about as much as deflating
// a small piece.
libdeflate_compressor* thread_compressor(int level) {
  // Being thread-local keeps two threads from using one compressor at the same time, which
  // libdeflate does not allow. The returned pointer stays owned here and dies with the thread.
  thread_local std::vector<std::pair<int, Compressor>> kept;
  for (auto& [kept_level, c] : kept)
    if (kept_level == level) return c.get();
  Compressor c(libdeflate_alloc_compressor(level));
  if (!c) return nullptr;
  kept.emplace_back(level, std::move(c));
  return kept.back().second.get();
}

// One piece as raw deflate ending in a sync flush; false when zlib refuses.
bool deflate_primed_piece(std::string_view dictionary, std::string_view piece, int level,
                          std::string& out) {
  z_stream zs{};
  // Window bits of -15 mean raw deflate, without zlib header or checksum, over a 32 KiB window.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  bool ok = dictionary.empty() ||
            deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())) == Z_OK;
  out.resize(deflateBound(&zs, piece.size()) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  zs.avail_in = static_cast<uInt>(piece.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // Output space left over shows that the flush is complete; a full buffer could mean that bytes
  // are still pending inside zlib.
  if (ok) ok = deflate(&zs, Z_SYNC_FLUSH) == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return ok;
}

}  // namespace

Result<DeflatedPiece> deflate_piece(std::string_view piece, int level) {
  DeflatedPiece out = QTRY(deflate_whole(piece, level));
  QTRY_VOID(make_joinable(out.bytes, piece.size()));
  out.ends_stream = false;
  return out;
}

Result<DeflatedPiece> deflate_whole(std::string_view data, int level) {
  libdeflate_compressor* compressor = thread_compressor(level);
  if (!compressor) return fail("deflate init failed");
  DeflatedPiece out;
  // Sized for the worst case, as libdeflate returns 0 when the output does not fit.
  out.bytes.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
  const size_t n = libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                               out.bytes.data(), out.bytes.size());
  if (n == 0) return fail("deflate failed");
  out.bytes.resize(n);
  out.crc = static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
  out.size = data.size();
  out.ends_stream = true;
  return out;
}

Result<std::vector<std::string>> deflate_in_pieces(std::string_view data, int level,
                                                   unsigned threads, size_t min_piece) {
  if (data.size() > (size_t(1) << 31)) return fail("buffer too large to deflate at once");
  threads = std::max(1u, threads);
  min_piece = std::max(min_piece, kWindow);
  // 2.5 MiB with a 1 MiB minimum and 8 threads gives 2 pieces of 1.25 MiB; an empty buffer still
  // gives one piece. clamp needs threads to be at least 1, which is ensured above.
  const size_t count = std::clamp<size_t>(data.size() / min_piece, 1, threads);
  const size_t step = (data.size() + count - 1) / count;
  std::vector<std::string> outs(count);
  // Chars rather than a vector of bool, whose packed bits would make the threads' writes race.
  std::vector<char> ok(count, 0);
  auto work = [&](size_t i) {
    const size_t at = std::min(data.size(), i * step);
    const size_t from = at > kWindow ? at - kWindow : 0;
    ok[i] =
        deflate_primed_piece(data.substr(from, at - from), data.substr(at, step), level, outs[i]);
  };
  {
    // The jthreads join at the end of this block, before ok is read and while the locals that work
    // refers to still exist.
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < count; ++i) helpers.emplace_back(work, i);
    work(0);
  }
  for (size_t i = 0; i < count; ++i)
    if (!ok[i]) return fail("deflate failed");
  return outs;
}

}  // namespace quillmar::zip_export
