// libFuzzer target: the roster import's XLS (BIFF) workbook reader over arbitrary bytes. The
// reader opens a path, so the bytes are handed over as an in-memory file. Every failure must
// carry a message, every sheet must keep its cells inside its used range, and every answer must
// have the roster shape.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/roster/import_rows.h"
#include "spreadsheet/workbook_reader.h"

using namespace quillmar;

namespace {

struct MemoryFile {
  int fd = ::memfd_create("xls", MFD_CLOEXEC);
  ~MemoryFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The XLS library itself loses a few hundred bytes on some damaged files, all inside its own
// parser and freed by nothing it offers; those reports are not about this code.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfreexl.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file;
  if (file.fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(file.fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  auto book = spreadsheet::open_xls_file("/proc/self/fd/" + std::to_string(file.fd));
  if (!book) {
    if (book.error().outermost().empty()) std::abort();
    return 0;
  }
  if ((*book)->sheet_names().empty()) return 0;
  auto sheet = (*book)->read_sheet(0);
  if (!sheet) {
    if (sheet.error().outermost().empty()) std::abort();
    return 0;
  }
  for (const auto& row : sheet->rows)
    for (const auto& [col, cell] : row.cells)
      if (col >= sheet->width || cell.kind == spreadsheet::Cell::Kind::Empty) std::abort();
  if (sheet->rows.empty()) return 0;
  const Json answer =
      roster::build_roster_import("xlsx", sheet->rows.size(), [&](size_t i, size_t n) {
        return spreadsheet::row_texts(sheet->rows[i], std::min<size_t>(n, sheet->width));
      });
  if (answer["rows"].size() + (answer["headers"].empty() ? 0 : 1) != sheet->rows.size())
    std::abort();
  for (const auto& row : answer["rows"])
    if (row.size() != roster::kImportRoles.size() + 1 || row["cols"].size() > 5) std::abort();
  return 0;
}
