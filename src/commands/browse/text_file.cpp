#include "commands/browse/text_file.h"

#include <fmt/format.h>

#include "commands/page_path.h"
#include "core/text.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"

namespace quillmar::commands {

namespace {

tl::unexpected<Error> too_large(uint64_t size, uint64_t limit) {
  return fail(fmt::format("file too large ({} bytes, max {})", size, limit));
}

}  // namespace

Result<std::string> read_text_file(const std::string& path, uint64_t limit) {
  auto info = platform::file_info(path, true);
  if (!info) return fail("stat failed: " + info.error().outermost());
  if (info->size > limit) return too_large(info->size, limit);
  // The read is capped itself, so a file that grows after the stat never passes the limit.
  auto bytes = platform::read_whole_file(path, static_cast<size_t>(limit));
  if (!bytes) {
    auto now = platform::file_info(path, true);
    if (now && now->size > limit) return too_large(now->size, limit);
    if (bytes.error().outermost() == fmt::format("file is larger than {} bytes", limit))
      return too_large(limit + 1, limit);  // grew past the cap while being read
    return fail("read failed: " + bytes.error().outermost());
  }
  if (utf8_error(*bytes)) return fail("read failed: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<Json> cmd_fs_read_text_file(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  return QTRY(read_text_file(path));
}

}  // namespace quillmar::commands
