/*
 * Checks turning EXIF date text into Unix seconds, first on bare strings and then on whole files.
 * The file tests write small photos, set their dates through ExifTool where one is needed, and
 * compare what the reader returns. A missing, zero or unreadable date must come back as nullopt,
 * which stays distinct from 0, the valid answer for the start of 1970.
 */
#include "exif/capture_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::exif {
namespace {

using testing::PhotoFormat;
using testing::TempDir;

TEST(ParseExifDatetime, AcceptsOnlyTheWholePatternInRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // 2024:05:01 is day 19844 after the epoch, so 19844 * 86400 + 10 * 3600 = 1714557600. One second
  // before the epoch gives -1, so a negative result is a real time and not an error mark.
  const Case cases[] = {
      {"2024:05:01 10:00:00", 1714557600},
      {"1970:01:01 00:00:00", 0},
      {"1969:12:31 23:59:59", -1},
      {"2024:02:29 12:00:60", 1709208059},  // a leap second counts as 59
      {"0000:00:00 00:00:00", std::nullopt},
      {"2023:02:29 00:00:00", std::nullopt},
      {"2024:05:01 24:00:00", std::nullopt},
      {"2024:05:01 10:00:00Z", std::nullopt},
      {"2024-05-01 10:00:00", std::nullopt},
      {"2024:5:01 10:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_exif_datetime(c.text), c.want) << c.text;
}

TEST(ReadExifCaptureTime, ReadsDateTimeOriginalFromEveryContainer) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> jobs;
  struct Case {
    const char* name;
    PhotoFormat format;
  };
  const Case cases[] = {{"a.jpg", PhotoFormat::Jpeg},
                        {"b.png", PhotoFormat::Png},
                        {"c.webp", PhotoFormat::Webp},
                        {"d.dng", PhotoFormat::Tiff}};  // TIFF-based like most raw files
  for (auto& c : cases) {
    testing::write_test_photo(dir / c.name, 40, 30, c.format);
    jobs.push_back({dir / c.name, {"-DateTimeOriginal=2024:05:01 10:00:00"}});
  }
  testing::write_test_photo(dir / "only-other-dates.jpg", 40, 30);
  // These are dates too, but not DateTimeOriginal; the reader must not fall back on them.
  jobs.push_back({dir / "only-other-dates.jpg",
                  {"-DateTime=2024:05:01 10:00:00", "-CreateDate=2024:05:01 10:00:00"}});
  testing::write_test_photo(dir / "zeros.jpg", 40, 30);
  // The "#" makes ExifTool store the value without its usual conversion.
  jobs.push_back({dir / "zeros.jpg", {"-DateTimeOriginal#=0000:00:00 00:00:00"}});
  testing::exiftool_write_each(jobs);

  // The camera's clock is read as UTC whatever the computer's zone.
  ::setenv("TZ", "America/New_York", 1);
  // New York is four hours behind UTC on this date, so a local reading would give 1714572000
  // instead.
  for (auto& c : cases) EXPECT_EQ(read_exif_capture_time(dir / c.name), 1714557600) << c.name;
  ::unsetenv("TZ");
  EXPECT_EQ(read_exif_capture_time(dir / "only-other-dates.jpg"), std::nullopt);
  EXPECT_EQ(read_exif_capture_time(dir / "zeros.jpg"), std::nullopt);
}

TEST(ReadExifCaptureTime, AnswersNoneForAnythingUnreadable) {
  TempDir dir;
  testing::write_test_photo(dir / "plain.jpg", 40, 30);
  testing::write_file(dir / "notes.txt", "2024:05:01 10:00:00");
  testing::write_file(dir / "empty.jpg", "");
  std::filesystem::create_directories(dir / "folder.jpg");
  for (const char* name : {"plain.jpg", "notes.txt", "empty.jpg", "folder.jpg", "missing.jpg"})
    EXPECT_EQ(read_exif_capture_time(dir / name), std::nullopt) << name;
}

}  // namespace
}  // namespace quillmar::exif
