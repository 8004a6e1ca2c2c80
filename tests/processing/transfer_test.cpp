/*
 * Copies and moves photos between temporary folders and checks the names, bytes, pixel sizes and
 * ratings that result. The first two tests call the size and quality rules alone. The fixture
 * tests write files, ratings and crops first, build a request, run transfer_files and then inspect
 * the destination and the database. Work on the files may run ahead in parallel, but names are
 * given out in request order, and several tests depend on that. A failing item is listed in the
 * result while the batch goes on; the last test covers the errors that end the whole command.
 */
#include "processing/transfer/transfer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "commands/browse/transfer.h"
#include "core/log.h"
#include "store/crops.h"
#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_test_photo;

TEST(TransferShrink, BoxThenAspectKeptFit) {
  struct Case {
    image::Size in;
    int64_t edge;
    image::Size want;
  };
  // The long edge is set first and the short one rounded, then the picture is fitted into that
  // box. For 50 x 13 at 44 the box is 44 x 11, since 13 * 44 / 50 = 11.44; the height now limits
  // the fit, and 50 * 11 / 13 = 42.3 gives 42 x 11. Sides do not fall below one pixel, as 5000 x 1
  // shows.
  for (const auto& c : std::vector<Case>{{{6000, 4000}, 2048, {2048, 1365}},
                                         {{4000, 6000}, 2048, {1365, 2048}},
                                         {{50, 13}, 44, {42, 11}},
                                         {{5000, 1}, 100, {100, 1}},
                                         {{3000, 2000}, 1000, {1000, 667}}})
    EXPECT_EQ(shrink_size(c.in, c.edge), c.want) << c.in.width << "x" << c.in.height;
}

TEST(TransferShrink, QualityChoice) {
  // No value and 0 both mean the default of 92. Any other value is held within 60 to 100, so 1
  // becomes 60 and 255 becomes 100.
  for (auto [in, want] : std::vector<std::pair<std::optional<uint8_t>, uint8_t>>{
           {std::nullopt, 92}, {0, 92}, {1, 60}, {30, 60}, {80, 80}, {101, 100}, {255, 100}})
    EXPECT_EQ(effective_quality(in), want);
}

// Gives each test its own database and folders. The destination is two levels deep and not created
// here, so a transfer must be able to make the whole path.
struct TransferTest : ::testing::Test {
  testing::TestDb db;
  fs::path src = db.dir() / "src";
  fs::path dest = db.dir() / "dest/deep";
  // Builds a request with absolute source paths in the order given, which is the order in which
  // names are handed out. Crops, edge and quality are left at their defaults for the test to set.
  TransferRequest req(std::vector<std::string> names, std::string mode = "copy") {
    TransferRequest r;
    for (auto& n : names) r.paths.push_back((src / n).string());
    r.dest = dest.string();
    r.mode = std::move(mode);
    return r;
  }
  // Ratings are keyed by the file's full path, so the path must be spelled exactly as the request
  // spells it.
  void rate(const fs::path& p, int rating) {
    auto w = db.pool().writer();
    ASSERT_TRUE(
        w->exec_params("INSERT INTO photo_ratings (file_path, rating, color_label) "
                       "VALUES (?1, ?2, 'green')",
                       p.string(), rating));
  }
  // Returns nothing when there is no row for the path, and also when the query fails.
  std::optional<int64_t> rating_of(const fs::path& p) {
    auto w = db.pool().writer();
    auto r = w->query_optional(
        "SELECT rating FROM photo_ratings WHERE file_path = ?1",
        [](db::Statement& st) { return st.int64(0); }, p.string());
    return r ? *r : std::nullopt;
  }
  // The first four numbers of a crop are fractions of the photo: {0, 0, 0.5, 1} on 300 x 200 keeps
  // the left 150 x 200.
  void crop(const fs::path& p, store::CropInput c) {
    auto w = db.pool().writer();
    ASSERT_TRUE(store::set_crop(*w, p.string(), c));
  }
};

TEST_F(TransferTest, CopyNeverOverwritesAndCarriesTheRating) {
  write_file(src / "IMG_0001.jpg", "new");
  write_file(src / "README", "readme");
  // The plain name and its "A" form are both taken, so the copy has to go on to "B". README shows
  // the same rule without an extension, where the letter goes at the very end.
  write_file(dest / "IMG_0001.jpg", "old");
  write_file(dest / "IMG_0001A.jpg", "old A");
  write_file(dest / "README", "old readme");
  rate(src / "IMG_0001.jpg", 4);
  auto r = transfer_files(db.pool(), req({"IMG_0001.jpg", "README", "gone.jpg"}));
  ASSERT_TRUE(r);
  // gone.jpg fails with the system's own error text but still counts in the total. Its name was
  // free in the destination, so it adds nothing to the renamed count.
  EXPECT_EQ(
      batch_result_json(*r).dump(),
      R"({"total":3,"succeeded":2,"failed":[{"source":")" + (src / "gone.jpg").string() +
          R"j(","error":"No such file or directory (os error 2)"}],"renamed":2,"destination_folder":")j" +
          dest.string() + R"("})");
  EXPECT_EQ(read_file(dest / "IMG_0001.jpg"), "old");
  EXPECT_EQ(read_file(dest / "IMG_0001A.jpg"), "old A");
  EXPECT_EQ(read_file(dest / "IMG_0001B.jpg"), "new");
  EXPECT_EQ(read_file(dest / "READMEA"), "readme");
  // A copy leaves the source's rating in place and adds one under the name finally chosen. A
  // source without a rating creates no row.
  EXPECT_EQ(rating_of(src / "IMG_0001.jpg"), 4);
  EXPECT_EQ(rating_of(dest / "IMG_0001B.jpg"), 4);
  EXPECT_EQ(rating_of(dest / "READMEA"), std::nullopt);
}

TEST_F(TransferTest, MoveIsAlwaysByteForByteAndReKeysTheRating) {
  write_test_photo(src / "a.jpg", 120, 80);
  write_file(src / "IMG_5.CR2", "raw");
  write_file(src / "IMG_5.xmp", "sidecar");
  crop(src / "a.jpg", {0.1f, 0.1f, 0.5f, 0.5f, 0});
  rate(src / "a.jpg", 2);
  // The bytes are read before the move, because the source is gone afterwards.
  const std::string bytes = read_file(src / "a.jpg");
  auto request = req({"a.jpg", "IMG_5.CR2"}, "move");
  // All three settings would change a copied JPEG. They are set here to show that a move ignores
  // them.
  request.apply_crops = true;
  request.max_long_edge = 64;
  request.jpeg_quality = 80;
  auto r = transfer_files(db.pool(), request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->succeeded, 2u);
  EXPECT_EQ(read_file(dest / "a.jpg"), bytes);
  EXPECT_FALSE(fs::exists(src / "a.jpg"));
  EXPECT_TRUE(fs::exists(src / "IMG_5.xmp"));  // not listed, stays
  // The rating follows the file: its row is now found under the new path and no longer under the
  // old one.
  EXPECT_EQ(rating_of(dest / "a.jpg"), 2);
  EXPECT_EQ(rating_of(src / "a.jpg"), std::nullopt);
}

TEST_F(TransferTest, CopyTransformsJpegsOnlyAndKeepsHowTheyLook) {
  write_test_photo(src / "turned.JPG", 300, 200);
  testing::exiftool_write(src / "turned.JPG", {"-Orientation#=6"});
  write_test_photo(src / "small.jpg", 30, 20);
  write_test_photo(src / "flat.png", 300, 200, testing::PhotoFormat::Png);
  write_test_photo(src / "png-named.jpg", 300, 200, testing::PhotoFormat::Png);
  write_test_photo(src / "wide.jpg", 400, 100);
  // The file begins with a JPEG signature but cannot be decoded, so the failure comes from
  // decoding and not from the choice of file type.
  write_file(src / "broken.jpg", "\xFF\xD8\xFF not really");
  // flat.png gets a crop too, so an unchanged copy of it proves that the setting was ignored and
  // not just absent.
  for (auto n : {"turned.JPG", "flat.png", "broken.jpg", "png-named.jpg"})
    crop(src / n, {0, 0, 0.5f, 1, 0});
  auto request =
      req({"turned.JPG", "small.jpg", "wide.jpg", "flat.png", "broken.jpg", "png-named.jpg"});
  request.apply_crops = true;
  request.max_long_edge = 100;
  auto r = transfer_files(db.pool(), request);
  ASSERT_TRUE(r);
  // broken.jpg counts as a success, because a failed transform falls back to copying the file as
  // it is.
  EXPECT_EQ(r->succeeded, 6u);
  // Cropped to 150 x 200 on the stored grid, then shrunk to a long edge of 100.
  auto turned = testing::decoded_info(dest / "turned.JPG");
  // The long edge goes from 200 to 100, a factor of one half, so the width goes from 150 to 75.
  EXPECT_EQ(turned.width, 75u);
  EXPECT_EQ(turned.height, 100u);
  // The pixels are not turned, so the tag has to survive; without it viewers would show the photo
  // on its side.
  EXPECT_EQ(testing::exiftool_read(dest / "turned.JPG", "Orientation"), "6");
  EXPECT_EQ(testing::decoded_info(dest / "small.jpg").width, 30u);  // never enlarged
  EXPECT_EQ(testing::decoded_info(dest / "wide.jpg").width, 100u);
  // Each new JPEG leads with its JFIF header; the turned one's orientation block follows it.
  EXPECT_EQ(testing::jpeg_head_markers(read_file(dest / "turned.JPG"), 4),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "APP1 Exif", "DQT"}));
  EXPECT_EQ(testing::jpeg_head_markers(read_file(dest / "wide.jpg"), 3),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "DQT"}));
  // The PNG is over the edge limit and has a crop, yet its bytes are unchanged: the file extension
  // decides whether a transform is tried at all.
  EXPECT_EQ(read_file(dest / "flat.png"), read_file(src / "flat.png"));
  EXPECT_EQ(read_file(dest / "broken.jpg"), read_file(src / "broken.jpg"));  // fallback copy
  // The content decides the decoder: a PNG named .jpg is re-encoded as a JPEG.
  EXPECT_EQ(testing::exiftool_read(dest / "png-named.jpg", "FileType"), "JPEG");
  // The crop and the edge limit both apply here: 300 x 200 is cropped to 150 x 200 and shrunk to
  // 75 x 100.
  EXPECT_EQ(testing::decoded_info(dest / "png-named.jpg").width, 75u);
}

TEST_F(TransferTest, RendersRunAheadButItemsArePlacedInRequestOrder) {
  // One name from many folders: the letter suffixes show the order of placing, and each
  // photo's own width shows that its render went to its own target.
  std::vector<std::string> names;
  // Widths run from 200 to 580 with a height of 600, so the height is always the long edge and
  // each width is different. Number 7 cannot be decoded and must still take its turn in the
  // naming.
  for (int i = 0; i < 20; ++i) {
    const std::string name = fmt::format("f{}/IMG.jpg", i);
    if (i == 7)
      write_file(src / name, "\xFF\xD8\xFF broken");
    else
      write_test_photo(src / name, 200 + 20 * i, 600);
    names.push_back(name);
  }
  names.push_back("f99/missing.jpg");
  auto request = req(names);
  request.max_long_edge = 300;
  auto r = transfer_files(db.pool(), request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->succeeded, 20u);
  // The first file gets the plain name and the other nineteen get a letter. missing.jpg meets no
  // clash, so it does not count.
  EXPECT_EQ(r->renamed, 19u);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].source, (src / "f99/missing.jpg").string());
  for (int i = 0; i < 20; ++i) {
    // Number 0 is IMG.jpg, number 1 is IMGA.jpg and number 19 is IMGS.jpg.
    const fs::path got =
        dest / (i == 0 ? std::string("IMG.jpg") : fmt::format("IMG{}.jpg", char('A' + i - 1)));
    SCOPED_TRACE(got.string());
    if (i == 7) {
      EXPECT_EQ(read_file(got), read_file(src / names[7]));  // the fallback copy, in its place
      continue;
    }
    auto info = testing::decoded_info(got);
    EXPECT_EQ(info.height, 300u);
    // A height of 600 brought down to 300 halves the width too: number 3 goes from 260 to 130.
    EXPECT_EQ(info.width, static_cast<uint32_t>(std::lround((200 + 20 * i) / 2.0)));
  }
}

TEST_F(TransferTest, PlainCopiesAreMadeAheadButNamedInRequestOrder) {
  // One name from many folders, with some of its suffixed forms taken already: each copy's
  // bytes must sit at the name its place in the request gives it.
  write_file(dest / "IMG.jpg", "there before");
  write_file(dest / "IMGB.jpg", "there before B");
  std::vector<std::string> names;
  // Each file has its own text and is 5000 bytes longer than the one before, so copies can finish
  // out of order and a mix-up would show in the bytes.
  for (int i = 0; i < 24; ++i) {
    const std::string name = fmt::format("f{}/IMG.jpg", i);
    if (i == 9)
      fs::create_directories(src / name);  // fails, and takes no name
    else
      write_file(src / name, fmt::format("photo {} ", i) + std::string(size_t(i) * 5000, 'x'));
    names.push_back(name);
  }
  names.push_back("f99/IMG.jpg");  // missing
  auto r = transfer_files(db.pool(), req(names));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->succeeded, 23u);
  // IMG.jpg was there from the start, so all 25 requested items meet a clash, the first one
  // included.
  EXPECT_EQ(r->renamed, 25u);  // counted as the name is chosen, the two failures too
  ASSERT_EQ(r->failed.size(), 2u);
  EXPECT_EQ(r->failed[0].source, (src / names[9]).string());
  EXPECT_EQ(r->failed[0].error, "Is a directory (os error 21)");
  EXPECT_EQ(r->failed[1].error, "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dest / "IMG.jpg"), "there before");
  EXPECT_EQ(read_file(dest / "IMGB.jpg"), "there before B");
  // "B" is left out because IMGB.jpg already exists. That leaves 23 letters for the 23 copies that
  // succeed.
  std::vector<std::string> free_names{"A", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                      "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X"};
  // The letter advances only for files that were placed: number 8 gets J, the directory at 9 gets
  // none, and number 10 gets K.
  for (int i = 0, next = 0; i < 24; ++i) {
    if (i == 9) continue;
    const fs::path got = dest / ("IMG" + free_names[size_t(next++)] + ".jpg");
    EXPECT_EQ(read_file(got), read_file(src / names[size_t(i)])) << got;
  }
  // No hidden copy is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 25);
}

TEST_F(TransferTest, QualityAloneReEncodesAndAnIdentityCropDoesNot) {
  write_test_photo(src / "a.jpg", 64, 48);
  write_test_photo(src / "b.jpg", 64, 48);
  // This crop covers the whole photo and its last value is tiny, so it counts as no crop and must
  // not cause a re-encode.
  crop(src / "b.jpg", {0, 0, 1, 1, 0.005f});
  auto zero = req({"a.jpg", "b.jpg"});
  // For a copy, a quality of 0 means that none was asked for. It does not trigger a re-encode at
  // the default of 92.
  zero.jpeg_quality = 0;
  zero.apply_crops = true;
  ASSERT_TRUE(transfer_files(db.pool(), zero));
  EXPECT_EQ(read_file(dest / "a.jpg"), read_file(src / "a.jpg"));
  EXPECT_EQ(read_file(dest / "b.jpg"), read_file(src / "b.jpg"));
  auto low = req({"a.jpg"});
  low.jpeg_quality = 30;  // clamped to 60
  ASSERT_TRUE(transfer_files(db.pool(), low));
  // a.jpg is taken by the first transfer, so the second copy becomes aA.jpg. Different bytes at
  // the same width show that quality alone caused the re-encode.
  EXPECT_NE(read_file(dest / "aA.jpg"), read_file(src / "a.jpg"));
  EXPECT_EQ(testing::decoded_info(dest / "aA.jpg").width, 64u);
}

TEST_F(TransferTest, TheFallbackWarningNamesTheStepThatFailed) {
  write_file(src / "broken.jpg", "\xFF\xD8\xFF not really");
  std::mutex mutex;
  std::vector<std::string> warnings;
  log::init("warn", "never");
  // The sink refers to local variables and may be called from the threads that render, hence the
  // mutex.
  log::set_sink([&](log::Level level, std::string_view, std::string_view message) {
    std::lock_guard lock(mutex);
    if (level == log::Level::Warn) warnings.emplace_back(message);
  });
  auto request = req({"gone.jpg", "broken.jpg"});
  request.max_long_edge = 100;
  auto r = transfer_files(db.pool(), request);
  // The sink is removed before the first assertion, since an early return would otherwise leave it
  // pointing at variables that no longer exist.
  log::set_sink(nullptr);
  log::init_from_env();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->succeeded, 1u);  // the broken one is copied as it is; the missing one fails
  const std::string gone = (src / "gone.jpg").string(), broken = (src / "broken.jpg").string();
  ASSERT_EQ(warnings.size(), 2u);
  // The warnings come in request order. A missing file is reported at the opening step, while the
  // broken one below gets as far as decoding.
  EXPECT_EQ(warnings[0], "transfer transform failed for " + gone + ": opening " + gone +
                             ": No such file or directory (os error 2), falling back to byte-copy");
  // Only the start of the message is compared, because the rest is the decoder's own text.
  EXPECT_EQ(warnings[1].rfind(
                "transfer transform failed for " + broken + ": decoding " + broken + ": ", 0),
            0u)
      << warnings[1];
}

TEST(TransferCommand, ArgumentsAndWholeCommandErrors) {
  testing::TestDb db;
  auto app = db.app();
  const fs::path dest = db.dir() / "never";
  // Gives back either the JSON result or the outer error text as one string, so both kinds of
  // outcome can be compared in the same way.
  auto call = [&](Json args) {
    commands::CommandContext ctx("files_transfer", std::move(args), app);
    auto r = commands::cmd_files_transfer(ctx);
    return r ? r->dump() : r.error().outermost();
  };
  // The mode is case-sensitive and is checked before anything is created, so the destination must
  // still be absent afterwards.
  EXPECT_EQ(call({{"paths", Json::array()}, {"dest", dest.string()}, {"mode", "Copy"}}),
            "invalid mode: Copy");
  EXPECT_FALSE(fs::exists(dest));
  // The quality must be a whole number that fits in 8 bits. The four values break this by range,
  // by fraction, by sign and by type.
  for (Json q : {Json(300), Json(2.5), Json(-1), Json("80")})
    EXPECT_EQ(call({{"paths", Json::array()},
                    {"dest", dest.string()},
                    {"mode", "copy"},
                    {"jpegQuality", q}})
                  .rfind("invalid args `jpegQuality` for command `files_transfer`", 0),
              0u)
        << q.dump();
  // A null for an optional argument is accepted and means the same as leaving it out.
  EXPECT_EQ(call({{"paths", Json::array()},
                  {"dest", dest.string()},
                  {"mode", "copy"},
                  {"applyCrops", nullptr},
                  {"maxLongEdge", nullptr},
                  {"jpegQuality", nullptr}}),
            R"({"total":0,"succeeded":0,"failed":[],"renamed":0,"destination_folder":")" +
                dest.string() + R"("})");
  // The destination is created even when there is nothing to transfer.
  EXPECT_TRUE(fs::is_directory(dest));
  // A plain file stands where a parent folder is needed, so the destination cannot be made. That
  // ends the whole command with the system's error instead of adding a failed item.
  write_file(db.dir() / "file", "");
  EXPECT_EQ(
      call(
          {{"paths", Json::array()}, {"dest", (db.dir() / "file/sub").string()}, {"mode", "move"}}),
      "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quillmar::processing
