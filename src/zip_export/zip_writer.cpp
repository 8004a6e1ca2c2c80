/*
 * Writes a zip archive front to back into a staged file, without zip64 fields, so sizes and
 * offsets are held to 32 bits. An entry goes from start_entry through write, write_whole or
 * write_piece to finish_entry, which records it for the central directory that finish writes
 * before committing the file. Output passes through a small buffer, and offset_ counts the bytes
 * emitted, buffered ones included. Sizes and CRC follow the data in a descriptor, so the local
 * header need not be rewritten.
 */
#include "zip_export/zip_writer.h"

#include <zlib.h>

#include <thread>

#include "zip_export/piece_deflate.h"

namespace quillmar::zip_export {

namespace {

constexpr size_t kBufferSize = 8 * 1024;
constexpr int kLevel = 6;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// Years since 1980 from bit 9, the month from bit 5, then the day: 0, 1 and 1 give 33.
constexpr uint16_t kDosDate19800101 = (0 << 9) | (1 << 5) | 1;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeByUnix = (3 << 8) | 20;
constexpr uint32_t kRegularFile0644 = 0100644u << 16;

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Keeps only the low 32 bits, so sizes and offsets are checked against kMax32 before they get
// here. The low byte goes first: 0x04034b50 becomes 50 4b 03 04.
void put32(std::string& out, uint64_t v) {
  put16(out, static_cast<uint32_t>(v & 0xFFFF));
  put16(out, static_cast<uint32_t>((v >> 16) & 0xFFFF));
}

uint16_t name_flags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return kFlagDataDescriptor | kFlagUtf8;
  return kFlagDataDescriptor;
}

}  // namespace

ZipWriter::ZipWriter(platform::StagedFile file)
    : file_(std::move(file)), zs_(std::make_unique<z_stream>()), out_(64 * 1024) {
  buffer_.reserve(kBufferSize);
}

ZipWriter::~ZipWriter() {
  if (in_entry_) deflateEnd(zs_.get());
}

Status ZipWriter::flush() {
  if (buffer_.empty()) return {};
  Status s = file_.write(buffer_);
  // Cleared even when the write failed, so a later flush cannot write the same bytes twice.
  buffer_.clear();
  return s;
}

Status ZipWriter::emit(std::string_view bytes) {
  offset_ += bytes.size();
  if (buffer_.size() + bytes.size() > kBufferSize) {
    QTRY_VOID(flush());
    // Large blocks skip the buffer, but only after it is flushed, which keeps the bytes in order.
    // With 8000 bytes buffered, 300 more cause a flush and are then buffered themselves.
    if (bytes.size() >= kBufferSize) return file_.write(bytes);
  }
  buffer_.append(bytes);
  return {};
}

Status ZipWriter::start_entry(const std::string& name) {
  if (in_entry_) return fail("an entry is still open");
  if (name.size() > 0xFFFF) return fail("entry name too long");
  if (offset_ > kMax32) return fail("archive larger than 4 GiB");
  if (entries_.size() >= 0xFFFF) return fail("more than 65535 entries");
  *zs_ = z_stream{};
  if (deflateInit2(zs_.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("deflate init failed");
  in_entry_ = true;
  stream_ended_ = false;
  // The offset is taken before the header is emitted: the central directory points there and
  // abort_entry cuts back to it.
  current_ = Entry{name, static_cast<uint32_t>(crc32(0, nullptr, 0)), 0, 0, offset_};
  std::string h;
  put32(h, 0x04034b50);
  put16(h, kVersionNeeded);
  put16(h, name_flags(name));
  put16(h, kMethodDeflate);
  put16(h, 0);  // time 00:00:00
  put16(h, kDosDate19800101);
  put32(h, 0);  // crc, sizes: in the data descriptor
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<uint32_t>(name.size()));
  put16(h, 0);
  h += name;
  return emit(h);
}

Status ZipWriter::deflate_chunk(std::string_view data, bool last) {
  zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs_->avail_in = static_cast<uInt>(data.size());
  for (;;) {
    zs_->next_out = out_.data();
    zs_->avail_out = static_cast<uInt>(out_.size());
    int rc = deflate(zs_.get(), last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return fail("deflate failed");
    size_t produced = out_.size() - zs_->avail_out;
    current_.compressed += produced;
    if (current_.compressed > kMax32) return fail("entry larger than 4 GiB");
    QTRY_VOID(emit(std::string_view(reinterpret_cast<const char*>(out_.data()), produced)));
    // Without last, a full output buffer may mean that more is pending, so the loop goes on until
    // space is left. If nothing was pending after all, that extra call returns Z_BUF_ERROR, which
    // is not a failure here. With last, only Z_STREAM_END shows that the final block is out.
    if (last ? rc == Z_STREAM_END : (zs_->avail_in == 0 && zs_->avail_out != 0)) return {};
  }
}

Status ZipWriter::write(std::string_view data) {
  if (!in_entry_) return fail("no entry is open");
  current_.size += data.size();
  if (current_.size > kMax32) return fail("entry larger than 4 GiB");
  // crc32 takes a 32-bit length: feed large buffers in parts.
  for (size_t at = 0; at < data.size(); at += 1u << 30) {
    std::string_view part = data.substr(at, 1u << 30);
    current_.crc = static_cast<uint32_t>(crc32(
        current_.crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
    QTRY_VOID(deflate_chunk(part, false));
  }
  return {};
}

Status ZipWriter::write_whole(std::string_view data) {
  if (!in_entry_) return fail("no entry is open");
  if (current_.size != 0) return fail("the entry has data already");
  if (data.size() > kMax32) return fail("entry larger than 4 GiB");
  current_.size = data.size();
  current_.crc = static_cast<uint32_t>(crc32(
      current_.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  // The pieces bypass zs_ and do not end the stream. As zs_ has seen no input, finish_entry gets
  // just an empty final block from it.
  auto pieces =
      QTRY(deflate_in_pieces(data, kLevel, std::max(1u, std::thread::hardware_concurrency())));
  for (const auto& piece : pieces) {
    current_.compressed += piece.size();
    if (current_.compressed > kMax32) return fail("entry larger than 4 GiB");
    QTRY_VOID(emit(piece));
  }
  return {};
}

Status ZipWriter::write_piece(const DeflatedPiece& piece) {
  if (!in_entry_) return fail("no entry is open");
  if (stream_ended_) return fail("the entry's stream has ended");
  stream_ended_ = piece.ends_stream;
  current_.size += piece.size;
  if (current_.size > kMax32) return fail("entry larger than 4 GiB");
  // Joins the two checksums using only the piece's length, so the uncompressed bytes are not
  // needed here.
  current_.crc = static_cast<uint32_t>(
      crc32_combine(current_.crc, piece.crc, static_cast<z_off_t>(piece.size)));
  current_.compressed += piece.bytes.size();
  if (current_.compressed > kMax32) return fail("entry larger than 4 GiB");
  return emit(piece.bytes);
}

Status ZipWriter::finish_entry() {
  if (!in_entry_) return fail("no entry is open");
  // A piece that held the final block leaves nothing to add; otherwise zs_ supplies that block,
  // after any output it held back.
  Status done = stream_ended_ ? Status{} : deflate_chunk({}, true);
  deflateEnd(zs_.get());
  // Cleared before the result is checked, so that after a failure neither the destructor nor
  // abort_entry ends zs_ a second time.
  in_entry_ = false;
  QTRY_VOID(done);
  std::string d;
  put32(d, 0x08074b50);
  put32(d, current_.crc);
  put32(d, current_.compressed);
  put32(d, current_.size);
  QTRY_VOID(emit(d));
  entries_.push_back(std::move(current_));
  return {};
}

Status ZipWriter::abort_entry() {
  if (in_entry_) {
    deflateEnd(zs_.get());
    in_entry_ = false;
  }
  // The buffer may still hold the end of earlier entries, which must reach the file before it is
  // cut. What is flushed past this entry's start goes away with the truncation.
  QTRY_VOID(flush());
  offset_ = current_.offset;
  return file_.truncate(offset_);
}

Status ZipWriter::finish() {
  if (in_entry_) return fail("an entry is still open");
  const uint64_t cd_start = offset_;
  if (cd_start > kMax32) return fail("archive larger than 4 GiB");
  for (const auto& e : entries_) {
    std::string c;
    put32(c, 0x02014b50);
    put16(c, kVersionMadeByUnix);
    put16(c, kVersionNeeded);
    put16(c, name_flags(e.name));
    put16(c, kMethodDeflate);
    put16(c, 0);
    put16(c, kDosDate19800101);
    put32(c, e.crc);
    put32(c, e.compressed);
    put32(c, e.size);
    put16(c, static_cast<uint32_t>(e.name.size()));
    put16(c, 0);  // extra
    put16(c, 0);  // comment
    put16(c, 0);  // disk
    put16(c, 0);  // internal attributes
    put32(c, kRegularFile0644);
    put32(c, e.offset);
    c += e.name;
    QTRY_VOID(emit(c));
  }
  const uint64_t cd_size = offset_ - cd_start;
  // Checked again because the directory has added to the archive; its size and start then both fit
  // the end record's 32-bit fields.
  if (offset_ > kMax32) return fail("archive larger than 4 GiB");
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<uint32_t>(entries_.size()));
  put16(end, static_cast<uint32_t>(entries_.size()));
  put32(end, cd_size);
  put32(end, cd_start);
  put16(end, 0);
  QTRY_VOID(emit(end));
  QTRY_VOID(flush());
  return file_.commit();
}

}  // namespace quillmar::zip_export
