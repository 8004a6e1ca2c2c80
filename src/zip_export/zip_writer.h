#pragma once
// A streaming ZIP writer over raw deflate (level 6). Every entry gets the same options: the
// time 1980-01-01 00:00, Unix mode 0100644, no ZIP64 (an entry or archive beyond 4 GiB, or
// more than 65535 entries, is an error), no encryption; names that are not ASCII carry the
// UTF-8 flag. Sizes and CRC follow each entry's data in a data descriptor, so a source is read
// once. Output goes through an 8 KiB buffer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/staged_file.h"
#include "zip_export/piece_deflate.h"

typedef struct z_stream_s z_stream;

namespace quillmar::zip_export {

class ZipWriter {
 public:
  explicit ZipWriter(platform::StagedFile file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status start_entry(const std::string& name);
  Status write(std::string_view data);
  // The whole data of a just started entry at once, compressed in pieces side by side.
  Status write_whole(std::string_view data);
  // One piece of a just started entry's stream, compressed elsewhere; pieces come in order,
  // and none after one that ends the stream.
  Status write_piece(const DeflatedPiece& piece);
  Status finish_entry();
  // Drops the entry being written: the archive is cut back to where the entry started.
  Status abort_entry();
  // Writes the central directory and moves the archive into its place.
  Status finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  Status emit(std::string_view bytes);
  Status flush();
  Status deflate_chunk(std::string_view data, bool last);

  platform::StagedFile file_;
  std::string buffer_;
  uint64_t offset_ = 0;  // bytes of the archive so far, buffered ones included
  std::vector<Entry> entries_;
  std::unique_ptr<z_stream> zs_;
  bool in_entry_ = false;
  bool stream_ended_ = false;
  Entry current_;
  std::vector<unsigned char> out_;
};

}  // namespace quillmar::zip_export
