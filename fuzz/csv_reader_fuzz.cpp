// libFuzzer target: the CSV reader over arbitrary bytes. Every call counts one record, every
// record that reads is valid UTF-8, and writing it out and reading it back gives the same
// fields (a record of one empty field is written as an empty line, which reads as nothing,
// and a leading byte-order mark would be skipped, so those two are left out).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/csv.h"
#include "core/text.h"

using namespace quillmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CsvReader reader(text);
  uint64_t expected = 0;
  while (auto record = reader.next()) {
    if (reader.records_read() != ++expected) std::abort();
    if (expected > size) std::abort();  // each record uses up at least one byte
    if (!*record) {
      if (record->error().outermost().empty()) std::abort();
      continue;
    }
    const auto& fields = **record;
    for (const auto& f : fields)
      if (utf8_error(f)) std::abort();
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields[0].rfind("\xEF\xBB\xBF", 0) == 0) continue;
    std::string written = csv_record(fields);
    CsvReader again(written);
    auto back = again.next();
    if (!back || !*back || **back != fields || again.next()) std::abort();
  }
  return 0;
}
