// libFuzzer target: the roster import's XLS (BIFF) workbook reader over arbitrary bytes. The
// reader opens a path, so the bytes are handed over as an in-memory file. Every failure must
// carry a message, every sheet must keep its cells inside its used range, and every answer must
// have the roster shape.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "roster_answer_check.h"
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
  fuzz::check_first_sheet(**book);
  return 0;
}
