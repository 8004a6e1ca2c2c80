// The EXIF block a re-encoded copy carries: the source's block as the real ExifTool wrote it,
// and hand-made hostile blocks (cut short, loops between IFDs, counts that overflow, a maker
// note of garbage). Whatever comes out is one segment's worth, has no thumbnail and the copy's
// size, and keeps the sound tags beside the broken ones. A block that fills its segment and
// grows when fitted gives up its bulky parts in turn, never what the photographer wrote; and
// only a block libexif reads counts as one to carry.

#include "exif/carried_exif.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <optional>

#include "exif/exif_block.h"
#include "support/exif_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::exif {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kOrientation = 6;

// A big-endian TIFF structure after "Exif\0\0", built entry by entry; offsets count from the
// TIFF header, as in a real block.
class HandBlock {
 public:
  HandBlock() { bytes_.assign("Exif\0\0MM\0\x2A\0\0\0\x08", 14); }
  // An IFD at the end: its entries (tag, type, count, value or offset), then `next`.
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  uint32_t add_ifd(const std::vector<Entry>& entries, uint32_t next, uint16_t stated_count = 0) {
    const uint32_t at = offset();
    u16(stated_count ? stated_count : static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
      u16(e.tag);
      u16(e.type);
      u32(e.count);
      u32(e.value);
    }
    u32(next);
    return at;
  }
  // ASCII "Model" value inline (up to 4 bytes with its NUL).
  static Entry model() { return {0x0110, 2, 4, 0x58313000}; }  // "X10\0"
  uint32_t add_bytes(const std::string& b) {
    const uint32_t at = offset();
    bytes_ += b;
    return at;
  }
  uint32_t offset() const { return static_cast<uint32_t>(bytes_.size() - 6); }
  const std::string& bytes() const { return bytes_; }

 private:
  void u16(uint16_t v) {
    bytes_ += static_cast<char>(v >> 8);
    bytes_ += static_cast<char>(v & 0xFF);
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v & 0xFFFF));
  }
  std::string bytes_;
};

std::optional<uint32_t> number(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  if (!e || !e->data || e->components != 1) return std::nullopt;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
  if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return exif_get_long(e->data, order);
  return std::nullopt;
}

// What every carried block must be; answers whether the Model tag came along.
bool check_carried(const std::string& carried, const std::string& name) {
  if (carried.empty()) return false;
  EXPECT_LE(carried.size(), 65533u) << name;
  ExifDataPtr data =
      load_exif_block({reinterpret_cast<const unsigned char*>(carried.data()), carried.size()});
  if (!data) {
    ADD_FAILURE() << name << ": the carried block does not load";
    return false;
  }
  EXPECT_EQ(data->ifd[EXIF_IFD_1]->count, 0u) << name;
  EXPECT_EQ(data->size, 0u) << name;  // no thumbnail
  EXPECT_EQ(number(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), kWidth) << name;
  EXPECT_EQ(number(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), kHeight) << name;
  EXPECT_EQ(number(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), kOrientation) << name;
  return exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_MODEL) != nullptr;
}

TEST(CarriedExif, HostileBlocksGiveASoundBlockOrNone) {
  struct Case {
    std::string name;
    std::string block;
    bool model_kept;  // the sound Model entry beside the broken ones is carried
  };
  std::vector<Case> cases;
  {
    HandBlock b;  // IFD0's next IFD is IFD0 itself
    b.add_ifd({HandBlock::model()}, 8);
    cases.push_back({"next IFD loops to IFD0", b.bytes(), true});
  }
  {
    HandBlock b;  // the EXIF sub-IFD pointer names IFD0, and the sub-IFD names itself
    b.add_ifd({HandBlock::model(), {0x8769, 4, 1, 8}}, 0);
    cases.push_back({"EXIF pointer to IFD0", b.bytes(), true});
    HandBlock c;
    const uint32_t exif_at = 8 + 2 + 2 * 12 + 4;
    c.add_ifd({HandBlock::model(), {0x8769, 4, 1, exif_at}}, 0);
    c.add_ifd({{0x8769, 4, 1, exif_at}, {0xA005, 4, 1, 8}}, 0);
    cases.push_back({"EXIF sub-IFD names itself", c.bytes(), true});
  }
  {
    HandBlock b;  // counts whose byte sizes pass 4 GiB or wrap to small numbers
    b.add_ifd({{0x010E, 2, 0xFFFFFFFF, 8},
               HandBlock::model(),
               {0x011A, 5, 0x20000000, 8},
               {0x0111, 4, 0x40000001, 8}},
              0);
    cases.push_back({"huge counts", b.bytes(), true});
  }
  {
    HandBlock b;  // states 65535 entries, holds two
    b.add_ifd({HandBlock::model(), HandBlock::model()}, 0, 0xFFFF);
    cases.push_back({"entry count past the end", b.bytes(), true});
  }
  {
    HandBlock b;  // a thumbnail far outside the block, then one that runs past its end
    const uint32_t ifd1_at = 8 + 2 + 12 + 4;
    b.add_ifd({HandBlock::model()}, ifd1_at);
    b.add_ifd({{0x0201, 4, 1, 0xFFFFFF00}, {0x0202, 4, 1, 0xFFFF}}, 0);
    cases.push_back({"thumbnail outside", b.bytes(), true});
    HandBlock c;
    c.add_ifd({HandBlock::model()}, ifd1_at);
    c.add_ifd({{0x0201, 4, 1, 8}, {0x0202, 4, 1, 60000}}, 0);
    cases.push_back({"thumbnail past the end", c.bytes(), true});
  }
  {
    HandBlock b;  // a maker's name that selects a maker-note reader, and a note of 0xFF bytes
    const uint32_t ifd0_size = 2 + 3 * 12 + 4;
    const uint32_t make_at = 8 + ifd0_size;
    const uint32_t exif_at = make_at + 6;
    const uint32_t note_at = exif_at + 2 + 12 + 4;
    b.add_ifd({{0x010F, 2, 6, make_at}, HandBlock::model(), {0x8769, 4, 1, exif_at}}, 0);
    b.add_bytes(std::string("Canon\0", 6));
    b.add_ifd({{0x927C, 7, 200, note_at}}, 0);
    b.add_bytes(std::string(200, '\xFF'));
    cases.push_back({"maker note of garbage", b.bytes(), true});
  }
  cases.push_back({"header alone", std::string("Exif\0\0", 6), false});
  cases.push_back({"not EXIF", "JFIF\0", false});
  cases.push_back({"empty", "", false});

  for (const Case& c : cases) {
    const std::string carried = exif_block_for_copy(c.block, kWidth, kHeight, kOrientation);
    EXPECT_EQ(check_carried(carried, c.name), c.model_kept) << c.name;
  }
}

TEST(CarriedExif, ARealBlockCutAnywhereNeverGivesABrokenOne) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  testing::TempDir dir;
  testing::write_test_photo(dir / "a.jpg", 1200, 800);
  testing::write_test_photo(dir / "thumb.jpg", 160, 120);
  testing::exiftool_write(dir / "a.jpg",
                          {"-Model=X10", "-Make=Camco", "-DateTimeOriginal=2026:09:14 10:00:00",
                           "-UserComment=PE-000123", "-GPSLatitude=51.5", "-GPSLatitudeRef=N",
                           "-ExifImageWidth=1200", "-ExifImageHeight=800", "-InteropIndex=R98",
                           "-ThumbnailImage<=" + (dir / "thumb.jpg").string()});
  const std::string file = testing::read_file(dir / "a.jpg");
  const size_t at = file.find(std::string("Exif\0\0", 6));
  ASSERT_NE(at, std::string::npos);
  const size_t length = (size_t(uint8_t(file[at - 2])) << 8) | uint8_t(file[at - 1]);
  const std::string block = file.substr(at, length - 2);

  EXPECT_TRUE(check_carried(exif_block_for_copy(block, kWidth, kHeight, kOrientation), "whole"));
  for (size_t cut = 6; cut < block.size(); cut += 37)
    check_carried(exif_block_for_copy(block.substr(0, cut), kWidth, kHeight, kOrientation),
                  "cut at " + std::to_string(cut));
}

// The source's tags that a carried block must keep as they were, whatever it gives up.
const std::vector<std::pair<ExifIfd, ExifTag>> kNeverGivenUp = {
    {EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT},
    {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
    {EXIF_IFD_0, EXIF_TAG_MAKE},
    {EXIF_IFD_0, EXIF_TAG_MODEL},
    {EXIF_IFD_0, EXIF_TAG_COPYRIGHT},
    {EXIF_IFD_EXIF, EXIF_TAG_LENS_MODEL},
    {EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE)},
    {EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF)}};

std::string entry_bytes(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  return e && e->data ? std::string(reinterpret_cast<const char*>(e->data), e->size) : "(none)";
}

ExifDataPtr load(const std::string& block) {
  return load_exif_block({reinterpret_cast<const unsigned char*>(block.data()), block.size()});
}

TEST(CarriedExif, AFullBlockThatGrowsGivesUpItsBulkyPartsInTurn) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  testing::TempDir dir;
  // What the camera and the stamping wrote, with the dimensions as ExifTool writes them (SHORT),
  // without them (the copy adds both), and without them beside a thumbnail.
  const std::vector<std::string> tags = {"-Make=Camco",
                                         "-Model=X10",
                                         "-LensModel=EF 50mm",
                                         "-DateTimeOriginal=2026:09:14 10:00:00",
                                         "-UserComment=PE-000123",
                                         "-Copyright=Ann Lee",
                                         "-GPSLatitude=51.5",
                                         "-GPSLatitudeRef=N",
                                         "-Orientation#=6"};
  testing::write_test_photo(dir / "thumb.jpg", 160, 120);
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> jobs;
  for (const char* name : {"short.jpg", "none.jpg", "thumb_none.jpg"}) {
    testing::write_test_photo(dir / name, 1200, 800);
    std::vector<std::string> args = tags;
    if (std::string(name) == "short.jpg") {
      args.insert(args.end(), {"-ExifImageWidth=1200", "-ExifImageHeight=800"});
    } else {
      args.insert(args.end(), {"-ExifImageWidth=", "-ExifImageHeight="});
    }
    if (std::string(name).starts_with("thumb"))
      args.push_back("-ThumbnailImage<=" + (dir / "thumb.jpg").string());
    jobs.push_back({dir / name, args});
  }
  testing::exiftool_write_each(jobs);
  auto block_of = [&](const char* name) {
    return testing::exif_payloads(testing::read_file(dir / name)).at(0);
  };
  const std::string shorts = block_of("short.jpg"), none = block_of("none.jpg"),
                    thumb = block_of("thumb_none.jpg");
  {
    ExifDataPtr d = load(shorts);
    ASSERT_TRUE(d);
    ExifEntry* w = exif_content_get_entry(d->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION);
    ASSERT_TRUE(w && w->format == EXIF_FORMAT_SHORT);
    ASSERT_FALSE(
        exif_content_get_entry(load(none)->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION));
  }

  using testing::BulkyEntry;
  const BulkyEntry note{EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, 8};
  const BulkyEntry print_im{EXIF_IFD_0, EXIF_TAG_PRINT_IMAGE_MATCHING, 1000};
  const BulkyEntry oecf{EXIF_IFD_EXIF, EXIF_TAG_OECF, 0};
  struct Case {
    std::string name;
    std::string source;                  // the ExifTool block the bulky entries go into
    std::vector<BulkyEntry> bulky;       // the last one fills the block
    std::vector<ExifTag> kept, dropped;  // bulky tags the carried block keeps and gives up
    bool carried = true;
  };
  const std::vector<Case> cases = {
      {"SHORT dimensions made LONG, maker note filling it",
       shorts,
       {note},
       {EXIF_TAG_MAKER_NOTE},
       {}},
      {"dimensions added, maker note filling it", none, {note}, {}, {EXIF_TAG_MAKER_NOTE}},
      {"a thumbnail makes the room", thumb, {note}, {EXIF_TAG_MAKER_NOTE}, {}},
      {"the maker note alone makes the room",
       none,
       {print_im, note},
       {EXIF_TAG_PRINT_IMAGE_MATCHING},
       {EXIF_TAG_MAKER_NOTE}},
      {"a small maker note, then PrintIM filling it beside an OECF table",
       none,
       {{oecf.ifd, oecf.tag, 1000}, note, {print_im.ifd, print_im.tag}},
       {EXIF_TAG_OECF},
       {EXIF_TAG_MAKER_NOTE, EXIF_TAG_PRINT_IMAGE_MATCHING}},
      {"a small maker note, then an OECF table filling it",
       none,
       {note, oecf},
       {},
       {EXIF_TAG_MAKER_NOTE, EXIF_TAG_OECF}},
      {"the UserComment filling it",
       none,
       {note, {EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT}},
       {},
       {},
       false},
      {"the GPS area filling it",
       none,
       {note, {EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_AREA_INFORMATION)}},
       {},
       {},
       false},
      {"a description filling it",
       none,
       {note, {EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, 0, EXIF_FORMAT_ASCII}},
       {},
       {},
       false},
  };
  for (const Case& c : cases) {
    const std::string block = testing::full_exif_block(c.source, c.bulky);
    ASSERT_EQ(block.size(), testing::kFullExifBlock) << c.name;
    const std::string carried = exif_block_for_copy(block, kWidth, kHeight, kOrientation);
    if (!c.carried) {
      EXPECT_EQ(carried, "") << c.name;
      continue;
    }
    EXPECT_TRUE(check_carried(carried, c.name)) << c.name;
    ExifDataPtr before = load(block), after = load(carried);
    ASSERT_TRUE(before && after) << c.name;
    for (const auto& [ifd, tag] : kNeverGivenUp)
      EXPECT_EQ(entry_bytes(after.get(), ifd, tag), entry_bytes(before.get(), ifd, tag))
          << c.name << ": " << exif_tag_get_name(tag);
    EXPECT_EQ(after->ifd[EXIF_IFD_GPS]->count, before->ifd[EXIF_IFD_GPS]->count) << c.name;
    for (const ExifTag tag : c.kept) {
      const ExifIfd ifd = exif_content_get_ifd(exif_data_get_entry(before.get(), tag)->parent);
      EXPECT_EQ(entry_bytes(after.get(), ifd, tag), entry_bytes(before.get(), ifd, tag))
          << c.name << ": " << exif_tag_get_name(tag) << " kept";
    }
    for (const ExifTag tag : c.dropped)
      EXPECT_TRUE(exif_data_get_entry(after.get(), tag) == nullptr)
          << c.name << ": " << exif_tag_get_name(tag) << " given up";
  }
}

TEST(CarriedExif, OnlyABlockWithAnIfd0Reads) {
  struct Case {
    std::string name;
    std::string block;
    bool reads;
  };
  std::vector<Case> cases;
  {
    HandBlock b;
    b.add_ifd({HandBlock::model()}, 0);
    cases.push_back({"IFD0 with a Model", b.bytes(), true});
  }
  {
    HandBlock b;  // IFD0 holds only the EXIF pointer, which libexif keeps no entry for
    const uint32_t exif_at = 8 + 2 + 12 + 4;
    b.add_ifd({{0x8769, 4, 1, exif_at}}, 0);
    b.add_ifd({{0xA002, 4, 1, 1200}}, 0);
    cases.push_back({"IFD0 leading to the EXIF IFD", b.bytes(), true});
  }
  {
    HandBlock b;  // an empty IFD0 whose next IFD, the thumbnail's, has entries
    const uint32_t ifd1_at = 8 + 2 + 4;
    b.add_ifd({}, ifd1_at);
    b.add_ifd({HandBlock::model(), {0x0103, 3, 1, 0x00060000}}, 0);
    cases.push_back({"IFD1 alone", b.bytes(), false});
  }
  {
    HandBlock b;
    b.add_ifd({}, 0);
    cases.push_back({"IFD0 empty", b.bytes(), false});
  }
  std::string noise("Exif\0\0", 6);
  for (uint32_t i = 0, seed = 7; i < 400; ++i)
    noise += static_cast<char>((seed = seed * 1664525 + 1013904223) >> 24);
  cases.push_back({"noise after the header", noise, false});
  cases.push_back({"IFD0 past the end",
                   std::string("Exif\0\0MM\0\x2A\0\0\xFF\xF0", 14) + std::string(100, '\0'),
                   false});
  cases.push_back(
      {"zeros after the header", std::string("Exif\0\0", 6) + std::string(200, '\0'), false});
  cases.push_back({"header alone", std::string("Exif\0\0", 6), false});
  cases.push_back({"not EXIF", "JFIF", false});
  for (const Case& c : cases) EXPECT_EQ(exif_block_reads(c.block), c.reads) << c.name;
}

}  // namespace
}  // namespace quillmar::exif
