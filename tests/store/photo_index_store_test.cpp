/*
 * Tests how one photo file is read with exiftool and written to the photo_index table. Each test
 * makes real image files, gives them metadata through exiftool, calls reindex_photo_file and then
 * reads the row back with plain SQL, so the stored columns are checked apart from the returned
 * value. The fixture supplies a fresh database and folder for each test and skips them where
 * exiftool is not installed.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include "platform/process.h"
#include "store/photo_index.h"
#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar::indexer {
namespace {

// The optional fields keep SQL NULL apart from an empty string, which the tests rely on to see
// that a removed value is stored as NULL.
struct Row {
  int64_t mtime;
  std::optional<int64_t> capture_at;
  std::optional<std::string> persons_lc, persons, title, title_lc, indexed_at;
};

// Answers a list, not a single row, so that a test can see a duplicate or the absence of a row.
std::vector<Row> rows(db::DbPool& pool, const std::string& path) {
  auto conn = pool.writer();
  return *conn->query_all(
      "SELECT mtime, capture_at, persons_lc, persons, title, title_lc, indexed_at FROM "
      "photo_index WHERE file_path = ?1",
      [](db::Statement& st) {
        return Row{st.int64(0),    st.opt_int64(1), st.opt_text(2), st.opt_text(3),
                   st.opt_text(4), st.opt_text(5),  st.opt_text(6)};
      },
      path);
}

class ReindexPhotoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the path lookup on the next line
    // happens only when exiftool is there.
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    exiftool_ = *platform::find_on_path("exiftool");
  }
  std::filesystem::path exiftool_;
  testing::TestDb db_;
  testing::TempDir dir_;
};

TEST_F(ReindexPhotoFile, TwiceKeepsOneRowWithFreshValues) {
  auto path = (dir_ / "a.jpg").string();
  testing::write_test_photo(path, 16, 12);
  testing::exiftool_write(
      path, {"-XMP-iptcExt:PersonInImage=\xC3\x89T\xC3\x89 Lee", "-XMP-iptcExt:PersonInImage=Bo",
             "-DateTimeOriginal=2024:05:01 10:00:00"});
  auto first = store::reindex_photo_file(db_.pool(), exiftool_, path);
  ASSERT_TRUE(first) << first.error().chain();
  // Several persons are joined with a comma and a space, in the order they were written.
  EXPECT_EQ(first->values[0], "\xC3\x89T\xC3\x89 Lee, Bo");
  // 10:00 on 1 May 2024 taken as UTC: 1714521600 for midnight plus 36000 seconds. The result does
  // not depend on the machine's time zone.
  EXPECT_EQ(first->capture_at, 1714557600);
  EXPECT_EQ(first->file_name, "a.jpg");
  {
    auto conn = db_.pool().writer();
    ASSERT_TRUE(conn->exec("UPDATE photo_index SET indexed_at = '2000-01-01 00:00:00'"));
  }
  // An empty value makes exiftool delete the tag, so the second run must clear both persons
  // columns and not keep the earlier names.
  testing::exiftool_write(path, {"-XMP-dc:Title=New", "-XMP-iptcExt:PersonInImage="});
  auto second = store::reindex_photo_file(db_.pool(), exiftool_, path);
  ASSERT_TRUE(second);
  auto r = rows(db_.pool(), path);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].persons, std::nullopt);
  EXPECT_EQ(r[0].persons_lc, std::nullopt);
  EXPECT_EQ(r[0].title, "New");
  EXPECT_EQ(r[0].title_lc, "new");
  // Comparing as text works because the year comes first and each part has a fixed width.
  EXPECT_GT(*r[0].indexed_at, "2000-01-01 00:00:00");
  auto json = store::indexed_photo_json(*second);
  // Parsing and dumping the expected text gives both sides the same formatting. The capture time
  // is still there because the second exiftool call left it alone.
  EXPECT_EQ(json.dump(),
            Json::parse(R"({"file_path":")" + path + R"(","file_name":"a.jpg","mtime":)" +
                        std::to_string(second->mtime) + R"(,"file_size":)" +
                        std::to_string(second->file_size) +
                        R"(,"capture_at":1714557600,"persons":null,"keywords":null,)"
                        R"("title":"New","headline":null,"description":null})")
                .dump());
}

TEST_F(ReindexPhotoFile, LowerCasesUnicodeAndReadsARawFilesSidecar) {
  auto raw = (dir_ / "r.dng").string();
  // A TIFF under a raw file's name, without any person of its own.
  testing::write_test_photo(raw, 16, 12, testing::PhotoFormat::Tiff);
  testing::write_test_photo(dir_ / "r.jpg", 8, 8);
  testing::exiftool_write(dir_ / "r.jpg", {"-XMP-iptcExt:PersonInImage=\xC3\x89T\xC3\x89"});
  auto sidecar = dir_ / "r.xmp";
  // exiftool writes an XMP file because of the output name's ending, copying the person from the
  // JPEG. The "--" ends the options, so the path after it is taken as a file.
  auto made = platform::run_process(exiftool_.string(),
                                    {"-o", sidecar.string(), "--", (dir_ / "r.jpg").string()});
  ASSERT_TRUE(made && made->success());
  struct timeval old[2] = {{-100, 0}, {-100, 0}};  // before 1970
  ASSERT_EQ(::utimes(raw.c_str(), old), 0);
  auto photo = store::reindex_photo_file(db_.pool(), exiftool_, raw);
  ASSERT_TRUE(photo) << photo.error().chain();
  auto r = rows(db_.pool(), raw);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].persons, "\xC3\x89T\xC3\x89");
  // Lower case turns \xC3\x89 into \xC3\xA9, which a conversion limited to ASCII would leave
  // unchanged.
  EXPECT_EQ(r[0].persons_lc, "\xC3\xA9t\xC3\xA9");
  // The time of -100 seconds is stored as 0, not as a negative number.
  EXPECT_EQ(r[0].mtime, 0);
}

TEST_F(ReindexPhotoFile, AMissingFileWritesNothing) {
  auto path = (dir_ / "gone.jpg").string();
  auto r = store::reindex_photo_file(db_.pool(), exiftool_, path);
  ASSERT_FALSE(r);
  // rfind from position 0 succeeds only at the start, so this compares the beginning and leaves
  // the rest of the message open.
  EXPECT_EQ(r.error().outermost().rfind("stat " + path + ": No such file", 0), 0u);
  EXPECT_TRUE(rows(db_.pool(), path).empty());
  // A path with no last part answers itself, and a backslash separates folders just as a slash
  // does.
  EXPECT_EQ(store::index_file_name("/"), "/");
  EXPECT_EQ(store::index_file_name("C:\\x\\y.jpg"), "y.jpg");
}

}  // namespace
}  // namespace quillmar::indexer
