/*
 * Turns the DateTimeOriginal text of a parsed EXIF block into a count of seconds. The path version
 * loads the block and hands it to the ExifData version, which bounds the text and passes it to the
 * strict parser. Each stage answers none on failure, so a caller sees one kind of absence.
 */
#include "exif/capture_time.h"

#include <libexif/exif-data.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/text.h"
#include "exif/exif_block.h"

namespace quillmar::exif {

namespace {

// Takes ASCII digits only, so a sign or a padding space inside a field fails the whole parse.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<int64_t> parse_exif_datetime(std::string_view s) {
  // Exactly "YYYY:MM:DD HH:MM:SS".
  if (s.size() != 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The calendar check refuses 30 February and the all-zero date some cameras write.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  if (se == 60) se = 59;
  auto days = sys_days(ymd).time_since_epoch().count();
  // "1970:01:02 00:00:01" is day 1, so 86400 + 1 = 86401.
  return static_cast<int64_t>(days) * 86400 + h * 3600 + mi * 60 + se;
}

std::optional<int64_t> read_exif_capture_time(const std::filesystem::path& path) {
  auto data = load_exif_data(path);
  return data ? exif_capture_time(data.get()) : std::nullopt;
}

std::optional<int64_t> exif_capture_time(const ExifData* data) {
  if (!data) return std::nullopt;
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
  if (!e || e->format != EXIF_FORMAT_ASCII || !e->data || e->size == 0) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(e->data);
  // The stored text may lack its closing NUL, so the entry's size bounds the scan.
  size_t len = strnlen(text, e->size);
  return parse_exif_datetime(utf8_lossy(std::string_view(text, len)));
}

}  // namespace quillmar::exif
