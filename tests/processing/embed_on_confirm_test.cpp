// Embed on confirm with the real ExifTool on generated files: the confirmed photo's file gets
// its subjects, a failed stamping is one warning, and no ExifTool means no change and no word;
// the embed job's refresh brings a catalogued copy's hash and people up to date.

#include "processing/embed/embed_on_confirm.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "exif/exiftool_path.h"
#include "platform/process.h"
#include "processing/embed/embed_job.h"
#include "support/catalog_fixture.h"
#include "templates/stamping.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

// Photo 30 is a real JPEG and photo 31 names clip.mov, which is never written, so stamping it must
// fail. Detections 100 and 101 belong to photos 30 and 31; embed_on_confirm is called with the
// detection's id, the embed job with the job's.
class EmbedOnConfirmTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    exiftool = exif::resolve_exiftool_path_in({});
    // Skipping in SetUp leaves out the test body, but TearDown still runs and must work without
    // the sink having been set.
    if (!exiftool) GTEST_SKIP() << "no exiftool";
    testing::write_test_jpeg(dir() / "a.jpg", 32, 24);
    exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'North');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', "
        "'Robin Hale', 1);"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (5, 'J5', 'Shoot', 1);"
        "INSERT INTO job_photos (id, job_id, file_path) VALUES (30, 5, '" +
        (dir() / "a.jpg").string() + "'), (31, 5, '" + (dir() / "clip.mov").string() +
        "');"
        "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (30, 1), (31, 1);"
        "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) "
        "VALUES (100, 30, 0, 0, 1, 1, x'00'), (101, 31, 0, 0, 1, 1, x'00');");
    log::init("warn", "never");
    // The sink keeps a pointer to this fixture and collects warnings only; messages of other
    // levels are dropped.
    log::set_sink([this](log::Level level, std::string_view target, std::string_view msg) {
      if (level == log::Level::Warn)
        warnings.push_back(std::string(target) + " " + std::string(msg));
    });
  }
  void TearDown() override {
    // Removed first, because the sink writes into warnings, which goes away with the fixture.
    log::set_sink(nullptr);
    log::init_from_env();
  }
  // Reads the names back with ExifTool itself. -s3 prints bare values without tag names, so one
  // person gives the name and a newline. If the tool cannot be run the result is empty, which does
  // not equal the expected name.
  std::string persons() {
    auto out = platform::run_process(exiftool->string(), {"-s3", "-XMP-iptcExt:PersonInImage", "--",
                                                          (dir() / "a.jpg").string()});
    return out ? out->stdout_text : "";
  }

  Result<fs::path> exiftool;
  std::vector<std::string> warnings;
};

TEST_F(EmbedOnConfirmTest, StampsTheConfirmedPhotoOrWarnsOnce) {
  // The calls that must change nothing come before the real stamping, so the file can be compared
  // byte for byte with its first state.
  const std::string before = testing::read_file(dir() / "a.jpg");
  embed_on_confirm(pool(), app(), fail("exiftool binary not found"), 100);
  EXPECT_EQ(testing::read_file(dir() / "a.jpg"), before);
  embed_on_confirm(pool(), app(), *exiftool, 999);  // no such detection: silent
  EXPECT_TRUE(warnings.empty());

  embed_on_confirm(pool(), app(), *exiftool, 100);
  EXPECT_EQ(persons(), "Robin Hale\n");
  // The message is evaluated only if the check fails, so warnings[0] is read only when it exists.
  EXPECT_TRUE(warnings.empty()) << warnings[0];

  embed_on_confirm(pool(), app(), *exiftool, 101);
  // warnings is not cleared between the calls, so this comparison also proves that the earlier
  // ones added nothing. The text names photo 31, not detection 101.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "quillmar_desktop_lib::commands::processing embed-on-confirm failed for "
                          "photo 31: exiftool failed for " +
                          (dir() / "clip.mov").string()}));
}

TEST_F(EmbedOnConfirmTest, EmbedJobRefreshesTheCataloguedCopy) {
  // The catalogue entry points at the same a.jpg that the job stamps, under a hash that cannot be
  // that of the file.
  auto volume = add_volume("card", dir().string());
  auto asset = add_asset(testing::hash_of("stale"));
  add_instance(asset, volume, "a.jpg");
  auto stamp = [&](int64_t id) { return templates::stamp_photo_metadata(pool(), *exiftool, id); };
  auto r = run_embed_job(pool(), app(), 5, stamp);
  ASSERT_TRUE(r) << r.error().chain();
  // Photo 30 is embedded and photo 31 fails for want of its file. A failed photo is counted and
  // does not fail the job.
  EXPECT_EQ(to_json(*r).dump(), R"({"total":2,"embedded":1,"errored":1,"skipped":0})");
  EXPECT_EQ(persons(), "Robin Hale\n");
  // Both conditions must hold on one row: the hash was replaced and the stamped name reached the
  // people column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets WHERE content_hash != '" +
                  testing::hash_of("stale") + "' AND people LIKE '%Robin Hale%'"),
            1);
  EXPECT_TRUE(warnings.empty()) << warnings[0];
}

}  // namespace
}  // namespace quillmar::processing
