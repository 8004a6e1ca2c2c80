/*
 * Runs the metadata commands on real files with ExifTool: applying fields, reading them back,
 * exporting and loading XMP files, and setting or shifting dates. Formats written in place are
 * checked in the file itself, while a camera raw must keep its bytes and take its values in a
 * sidecar, which later reads of the raw return. Several tests are about refusals: they compare
 * snapshots of a folder, or look for a marker file, to show that a rejected request changed
 * nothing. One bad file yields an error in its own entry, whereas a bad tag name or mode fails the
 * whole call.
 */
#include "commands/metadata/metadata_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "commands/metadata/index_search.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::metadata {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

class MetadataCommandsTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    exiftool_ = *platform::find_on_path("exiftool");
    png_ = dir() / "shots" / "p.png";
    raw_ = dir() / "shots" / "r.cr3";  // its sidecar takes the values
    txt_ = dir() / "shots" / "t.txt";
    testing::write_test_photo(png_, 16, 12, testing::PhotoFormat::Png);
    testing::write_camera_raw(raw_);
    testing::write_file(txt_, "text");
  }
  Json run(CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().outermost();
    return r ? *r : Json();
  }
  // The counterpart of run for calls that must fail. If the command answers after all, the
  // returned empty string also fails the caller's comparison with the expected message.
  std::string refused(CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().outermost();
  }
  Json read(const std::vector<std::string>& paths, const std::vector<std::string>& tags) {
    return run(commands::cmd_metadata_read_for_photos, "metadata_read_for_photos",
               {{"filePaths", paths}, {"tags", tags}});
  }
  // Builds a field with list set to false; a list field is written out where it is needed.
  static Json field(const std::string& tag, const std::string& value) {
    return {{"tag", tag}, {"list", false}, {"value", value}};
  }
  fs::path exiftool_, png_, raw_, txt_;
};

TEST_F(MetadataCommandsTest, ApplyWritesReindexesAndRefreshesTheCatalogue) {
  // Only the PNG gets a catalogue asset, placed by its path relative to the volume, so the last
  // check can see that its people were refreshed.
  auto volume = add_volume("Disk", dir().string());
  auto asset = add_asset(testing::hash_of("p"));
  add_instance(asset, volume, "shots/p.png");
  std::string raw_bytes = testing::read_file(raw_);
  // Mixes a file written in place, a raw and an unsupported type. The outcomes follow the order of
  // the paths, and the text file's error does not stop the other two.
  auto apply = [&] {
    return run(commands::cmd_metadata_apply, "metadata_apply",
               {{"filePaths", {png_.string(), raw_.string(), txt_.string()}},
                {"fields",
                 {field("XMP-dc:Title", "Final"),
                  {{"tag", "XMP-iptcExt:PersonInImage"}, {"list", true}, {"value", "Ann, Bo"}}}}});
  };
  auto outcomes = apply();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0], (Json{{"file_path", png_.string()}, {"ok", true}, {"error", nullptr}}));
  EXPECT_EQ(outcomes[1]["ok"], true) << outcomes[1].dump();
  EXPECT_EQ(outcomes[2]["error"], "unsupported extension: " + txt_.string());
  // The raw file itself must not be written, not even by a change that leaves its picture alone.
  EXPECT_EQ(testing::read_file(raw_), raw_bytes);
  // The new sidecar holds the raw file's own capture time beside the written title; a second
  // write goes into it in place and keeps that time.
  auto sidecar_holds = [&] {
    Json tags = testing::exiftool_groups(dir() / "shots" / "r.xmp");
    return tags.value("XMP-exif:DateTimeOriginal", "") + " / " + tags.value("XMP-dc:Title", "");
  };
  EXPECT_EQ(sidecar_holds(), std::string(testing::kCameraCaptureTime) + " / Final");
  testing::write_test_photo(dir() / "other.jpg", 4, 4);
  outcomes = apply();
  EXPECT_EQ(outcomes[1]["ok"], true) << outcomes[1].dump();
  EXPECT_EQ(sidecar_holds(), std::string(testing::kCameraCaptureTime) + " / Final");

  // Reading the raw returns the sidecar's values under the raw file's own path.
  auto tags = read({png_.string(), raw_.string()}, {"XMP-dc:Title", "XMP-iptcExt:PersonInImage"});
  EXPECT_EQ(tags[0]["tags"]["XMP-dc:Title"], "Final");
  EXPECT_EQ(
      tags[1],
      (Json{{"file_path", raw_.string()},
            {"tags", {{"XMP-dc:Title", "Final"}, {"XMP-iptcExt:PersonInImage", "Ann, Bo"}}}}));
  // Both photos are found without a separate index run, so applying must have indexed them; the
  // refused text file gets no row.
  auto found = run(commands::cmd_search_index, "search_index", {{"query", {{"persons", "bo"}}}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path LIKE '%.txt'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets WHERE id = " + std::to_string(asset) +
                  " AND people LIKE '%Bo%'"),
            1);
}

TEST_F(MetadataCommandsTest, HostileTagNamesRunNothing) {
  auto marker = dir() / "marker";
  // A Perl expression that creates the marker file if it is ever evaluated. ExifTool evaluates
  // Perl in the argument of -if, which is why "if" must not pass as a tag name.
  std::string perl = "${system('touch " + marker.string() + "')}";
  // One bad name refuses the whole list although the first tag is valid, and the message names the
  // first bad one.
  EXPECT_EQ(refused(commands::cmd_metadata_read_for_photos, "metadata_read_for_photos",
                    {{"filePaths", {png_.string()}}, {"tags", {"XMP-dc:Title", "if", perl}}}),
            "invalid tag name: if");
  // A trailing "<" would turn an assignment into ExifTool's "<=" form, which takes the value from
  // a file.
  EXPECT_EQ(refused(commands::cmd_metadata_apply, "metadata_apply",
                    {{"filePaths", {png_.string()}}, {"fields", {field("XMP-dc:Title<", perl)}}}),
            "invalid tag name: XMP-dc:Title<");
  // "execute" is an ExifTool option too, so as a tag name it would be read as a command.
  EXPECT_EQ(
      refused(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
              {{"xmpPath", (dir() / "out.xmp").string()}, {"fields", {field("execute", perl)}}}),
      "invalid tag name: execute");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(dir() / "out.xmp"));
  // list has no default: a field without it is refused while decoding.
  EXPECT_EQ(refused(commands::cmd_metadata_apply, "metadata_apply",
                    {{"filePaths", {png_.string()}},
                     {"fields", {{{"tag", "XMP-dc:Title"}, {"value", "x"}}}}}),
            "invalid args `fields` for command `metadata_apply`: missing field `list`");
}

// Every entry under `root` with a digest of its bytes (a symlink: of its target), to show that a
// refused write left the folder exactly as it was.
std::map<std::string, size_t> folder_snapshot(const fs::path& root) {
  std::map<std::string, size_t> out;
  // The iterator does not enter linked folders by default, so a link is recorded as a single
  // entry.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    // Stays empty for folders, pipes and the like, so for those only their presence is compared.
    std::string bytes;
    // Has to come before the regular-file test, which follows links and would digest the target's
    // content instead of the link.
    if (e.is_symlink())
      bytes = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      bytes = testing::read_file(e.path());
    out[e.path().string()] = std::hash<std::string>{}(bytes);
  }
  return out;
}

TEST_F(MetadataCommandsTest, FileAndPseudoTagsAreRefusedAndNothingRuns) {
  auto jpg = dir() / "shots" / "deep" / "keep.jpg";  // "../../" would land inside dir()
  testing::write_test_photo(jpg, 8, 8);
  // Tags already in the photo, read back at the end to show that a permitted write keeps them.
  testing::exiftool_write(jpg, {"-Artist=Ann", "-Make=Cam"});
  auto before = folder_snapshot(dir());
  auto photos_before = folder_snapshot(dir() / "shots");
  auto outside = (dir() / "elsewhere").string();
  // Several entries are the same tag spelled differently. ExifTool ignores letter case and accepts
  // a "#" suffix, a group prefix and a family number before the group, so comparing the bare name
  // "FileName" alone would let "1System:FileName" or "filename" through.
  const std::vector<std::pair<std::string, std::string>> refused_fields = {
      {"FileName", "../../escaped.jpg"},
      {"filename", "moved.jpg"},
      {"FileName#", "moved.jpg"},
      {"Directory", outside},
      {"SymLink", outside + "/link.jpg"},
      {"HardLink", (dir() / "hard.jpg").string()},
      {"TestName", "x.jpg"},
      {"FilePermissions", "0777"},
      {"FileModifyDate", "2001:01:01 00:00:00"},
      {"FileCreateDate", "2001:01:01 00:00:00"},
      {"FileUserID", "0"},
      {"FileGroupID", "0"},
      {"ZoneIdentifier", ""},
      {"Geotag", "/etc/passwd"},
      {"ForceWrite", "all"},
      {"all", ""},
      {"ALL", ""},
      {"File:FileName", "moved.jpg"},
      {"System:FileName", "moved.jpg"},
      {"SYSTEM:directory", outside},
      {"1System:FileName", "moved.jpg"},
      {"0File:FileName", "moved.jpg"},
      {"Other:FileName", "moved.jpg"},
      {"Time:FileModifyDate", "2001:01:01 00:00:00"},
      {"All:FileName", "moved.jpg"},
      {"File:Comment", "x"},
      {"XMP:all", ""},
      {"EXIF:All", ""},
      {"MDItemFinderComment", "x"},
      {"XAttrQuarantine", "x"},
      {"MacOS:MDItemFSLabel", "1"},
  };
  for (const auto& [tag, value] : refused_fields) {
    // The valid title comes first on purpose: if fields were written one at a time, it would
    // already be in the file when the second is refused, and the snapshot below would differ.
    EXPECT_EQ(refused(commands::cmd_metadata_apply, "metadata_apply",
                      {{"filePaths", {jpg.string()}},
                       {"fields", {field("XMP-dc:Title", "T"), field(tag, value)}}}),
              "not a metadata tag: " + tag);
    EXPECT_EQ(refused(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
                      {{"xmpPath", (dir() / "out.xmp").string()}, {"fields", {field(tag, value)}}}),
              "not a metadata tag: " + tag);
    // Compared with the same snapshot in every round, so neither a changed photo nor a new out.xmp
    // can go unnoticed.
    EXPECT_EQ(folder_snapshot(dir()), before) << tag;
  }

  // Real tags still write, the JPEG comment bare among them, and the file stays where it was.
  auto written = run(commands::cmd_metadata_apply, "metadata_apply",
                     {{"filePaths", {jpg.string()}},
                      {"fields", {field("XMP-dc:Title", "Kept"), field("Comment", "note")}}});
  EXPECT_EQ(written[0]["ok"], true) << written.dump();
  // The comment is written as bare "Comment" but read as "File:Comment", a spelling that is
  // refused for writing.
  auto tags =
      read({jpg.string()}, {"XMP-dc:Title", "IFD0:Artist", "IFD0:Make", "File:Comment"})[0]["tags"];
  EXPECT_EQ(tags.value("XMP-dc:Title", ""), "Kept");
  EXPECT_EQ(tags.value("IFD0:Artist", ""), "Ann");
  EXPECT_EQ(tags.value("IFD0:Make", ""), "Cam");
  EXPECT_EQ(tags.value("File:Comment", ""), "note");
  auto photos_after = folder_snapshot(dir() / "shots");
  ASSERT_TRUE(photos_after.contains(jpg.string()));
  // The photo's own bytes are meant to change, so it is taken out of both snapshots; everything
  // else must match. The assertion before this ensures that it is still at its path.
  photos_before.erase(jpg.string());
  photos_after.erase(jpg.string());
  EXPECT_EQ(photos_after, photos_before);
}

TEST_F(MetadataCommandsTest, ExportThenLoadAnXmpFile) {
  // ExifTool reads % as the start of a format code in output names, so a name containing one shows
  // that the path is taken literally. The old content must be replaced, not merged.
  auto out = dir() / "50% done.xmp";
  testing::write_file(out, "old content");
  EXPECT_EQ(run(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
                {{"xmpPath", out.string()},
                 {"fields", {field("XMP-dc:Subject", "goal, net"), field("XMP-dc:Title", "T")}}}),
            Json(nullptr));
  // The export starts from a stub kept in the private temporary folder; its exact text and length
  // are pinned here.
  auto stub = platform::private_temp_dir() / commands::kXmpStubName;
  EXPECT_EQ(testing::read_file(stub), commands::xmp_stub_text());
  EXPECT_EQ(commands::xmp_stub_text().size(), 238u);
  auto tags = run(commands::cmd_metadata_load_xmp_file, "metadata_load_xmp_file",
                  {{"xmpPath", out.string()}});
  EXPECT_EQ(tags["XMP-dc:Subject"], "goal, net");
  EXPECT_EQ(tags["XMP-dc:Title"], "T");
  // ExifTool adds SourceFile to its JSON output, and it must not be passed on as a tag.
  EXPECT_FALSE(tags.contains("SourceFile"));
  for (auto& e : fs::directory_iterator(dir()))  // no temporary name is left behind
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  // A folder that does not exist yet is made, as ExifTool makes the folders of "-o".
  const fs::path fresh = dir() / "no folder" / "50%d" / "x.xmp";
  // "%d" in a folder name is ExifTool's code for the source directory; expanding it would put the
  // file somewhere else.
  EXPECT_EQ(run(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
                {{"xmpPath", fresh.string()}, {"fields", {field("XMP-dc:Title", "New")}}}),
            Json(nullptr));
  EXPECT_EQ(run(commands::cmd_metadata_load_xmp_file, "metadata_load_xmp_file",
                {{"xmpPath", fresh.string()}})["XMP-dc:Title"],
            "New");
  EXPECT_EQ(folder_snapshot(fresh.parent_path()).size(), 1u) << "only the export is there";
  // Only the start is compared, so the message may go on after "File not found".
  EXPECT_EQ(refused(cmd_metadata_load_xmp_file, "metadata_load_xmp_file",
                    {{"xmpPath", (dir() / "none.xmp").string()}})
                .rfind("exiftool read_xmp_file failed: Error: File not found", 0),
            0u);
}

TEST_F(MetadataCommandsTest, ExportThroughALinkReplacesTheFileItNamesAndRefusesAPipe) {
  const fs::path real = dir() / "elsewhere" / "team.xmp";
  testing::write_file(real, "old content");
  fs::create_directories(dir() / "out");
  fs::create_symlink(real, dir() / "out" / "team.xmp");
  EXPECT_EQ(run(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
                {{"xmpPath", (dir() / "out" / "team.xmp").string()},
                 {"fields", {field("XMP-dc:Title", "Linked")}}}),
            Json(nullptr));
  // Renaming a finished file onto the given path would replace the link itself. The link must
  // survive and the new content must be in the file it points to.
  EXPECT_TRUE(fs::is_symlink(dir() / "out" / "team.xmp"));
  EXPECT_EQ(run(commands::cmd_metadata_load_xmp_file, "metadata_load_xmp_file",
                {{"xmpPath", real.string()}})["XMP-dc:Title"],
            "Linked");
  EXPECT_EQ(folder_snapshot(dir() / "out").size(), 1u);
  EXPECT_EQ(folder_snapshot(real.parent_path()).size(), 1u) << "no temporary name is left";

  // Opening a pipe with nobody at the other end can block forever, and replacing it would destroy
  // it, so the export has to look at the file type first.
  const fs::path pipe = dir() / "out" / "pipe.xmp";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(refused(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
                    {{"xmpPath", pipe.string()}, {"fields", {field("XMP-dc:Title", "T")}}}),
            "export_xmp failed: " + pipe.string() + " is a named pipe, not a regular file");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  // The link from before and the pipe, with no temporary file beside them.
  EXPECT_EQ(folder_snapshot(dir() / "out").size(), 2u);
}

// A full disk: the error names the file the user asked for, not our stub or temporary name,
// and nothing is left in the folder.
TEST_F(MetadataCommandsTest, ExportOntoAFullDiskNamesTheTarget) {
  const fs::path mount = dir() / "full";
  fs::create_directories(mount);
  // Mounting needs root. For other users a failed result is made up, so the one check below skips
  // the test in both cases.
  auto mounted = ::geteuid() == 0 ? platform::run_process("mount", {"-t", "tmpfs", "-o", "size=64k",
                                                                    "tmpfs", mount.string()})
                                  : Result<platform::ProcessOutput>(fail("not root"));
  if (!mounted || !mounted->success()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  // Unmounts on every way out of the test, a failed assertion included, and before the fixture is
  // torn down, since it is a local of the test body.
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)platform::run_process("umount", {at.string()}); }
  } unmount{mount};
  // Fill it: the 64 KiB are taken by one file.
  {
    std::string block(4096, 'x');
    std::FILE* f = std::fopen((mount / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Writes until a block no longer fits; 64 KiB has room for at most 16 blocks of 4096 bytes.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  // The folder "sub" does not exist yet, so the export has to create it on the full disk before it
  // can write.
  const fs::path target = mount / "sub" / "team.xmp";
  const std::string error =
      refused(commands::cmd_metadata_export_xmp, "metadata_export_xmp",
              {{"xmpPath", target.string()}, {"fields", {field("XMP-dc:Title", "T")}}});
  EXPECT_EQ(error.rfind("export_xmp failed: ", 0), 0u) << error;
  EXPECT_NE(error.find(target.string()), std::string::npos) << error;
  EXPECT_EQ(error.find(commands::kXmpStubName), std::string::npos) << error;
  EXPECT_EQ(error.find(".part"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(target));
  // Creating the folder may or may not succeed on a full disk. Either is accepted, as long as no
  // partial file is left inside.
  if (fs::exists(mount / "sub")) {
    EXPECT_TRUE(folder_snapshot(mount / "sub").empty());
  }
}

TEST_F(MetadataCommandsTest, AdjustDatetimeSetsAndShiftsAllDates) {
  auto jpg = dir() / "shots" / "j.jpg";
  testing::write_test_photo(jpg, 8, 8);
  auto adjust = [&](const std::string& mode, const std::string& direction,
                    const std::string& value) {
    return call(commands::cmd_metadata_adjust_datetime, "metadata_adjust_datetime",
                {{"filePaths", {jpg.string(), raw_.string(), txt_.string()}},
                 {"mode", mode},
                 {"direction", direction},
                 {"value", value}});
  };
  // Reads the EXIF date of the JPEG and, through the raw file's path, the XMP date in its sidecar,
  // so each step is checked for both ways of writing.
  auto dates = [&] {
    auto r = read({jpg.string(), raw_.string()},
                  {"ExifIFD:DateTimeOriginal", "XMP-exif:DateTimeOriginal"});
    return std::vector<std::string>{r[0]["tags"].value("ExifIFD:DateTimeOriginal", ""),
                                    r[1]["tags"].value("XMP-exif:DateTimeOriginal", "")};
  };
  // Setting a date ignores the direction, so any text passes there.
  auto set = adjust("set", "ignored", "2024:03:05 10:00:00");
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)[2]["error"], "unsupported extension: " + txt_.string());
  EXPECT_EQ(dates(), (std::vector<std::string>{"2024:03:05 10:00:00", "2024:03:05 10:00:00"}));
  // The value reads years:months:days hours:minutes:seconds, so this moves 2024 to 2025.
  ASSERT_TRUE(adjust("shift", "Subtract", "1:0:0 0:0:0"));  // not "subtract": adds
  EXPECT_EQ(dates(), (std::vector<std::string>{"2025:03:05 10:00:00", "2025:03:05 10:00:00"}));
  auto back = adjust("shift", "subtract", "0:0:0 2:0:0");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1]["ok"], true) << back->dump();
  EXPECT_EQ(dates(), (std::vector<std::string>{"2025:03:05 08:00:00", "2025:03:05 08:00:00"}));
  // Unlike the direction, an unknown mode is refused for the whole call, and letter case counts;
  // the dates stay as they were.
  auto bad = adjust("Set", "", "2024:01:01 00:00:00");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "invalid mode: Set");
  EXPECT_EQ(dates()[0], "2025:03:05 08:00:00");
}

TEST_F(MetadataCommandsTest, ShiftingARawWritesItsDatesIntoTheSidecar) {
  const std::string taken = "2024:05:01 10:00:00";
  // Covers a raw with no sidecar and with either of the two sidecar names. An existing sidecar is
  // written under the name it has; otherwise r.xmp is made.
  struct Case {
    std::string sidecar;  // the sidecar's file name beside r.cr3, empty: none yet
    std::string written;  // the one the shift writes
  };
  for (const Case& c :
       {Case{"", "r.xmp"}, Case{"r.xmp", "r.xmp"}, Case{"r.cr3.xmp", "r.cr3.xmp"}}) {
    SCOPED_TRACE("sidecar: " + c.sidecar);
    // The name lengths 0, 5 and 9 give case0, case5 and case9, so no case sees another's files.
    auto folder = dir() / ("case" + std::to_string(c.sidecar.size()));
    auto tif = folder / "r.tif", raw = folder / "r.cr3", jpg = folder / "j.jpg";
    testing::write_test_photo(tif, 16, 12, testing::PhotoFormat::Tiff);
    testing::exiftool_write(tif, {"-AllDates=" + taken});
    fs::rename(tif, raw);
    testing::write_test_photo(jpg, 8, 8);
    testing::exiftool_write(jpg, {"-AllDates=" + taken});
    if (!c.sidecar.empty()) {  // a sidecar that holds a title but no date
      testing::write_file(folder / c.sidecar, commands::xmp_stub_text());
      testing::exiftool_write(folder / c.sidecar, {"-XMP-dc:Title=T"});
    }
    const std::string raw_bytes = testing::read_file(raw);
    auto sidecar = folder / c.written;
    // A missing sidecar reads as "(none)", so the same comparison also shows that a refused shift
    // did not create one.
    auto sidecar_bytes = [&] {
      return fs::exists(sidecar) ? testing::read_file(sidecar) : std::string("(none)");
    };
    // Returns two nulls if the call fails, so callers can still index both outcomes.
    auto shift = [&](const std::string& direction, const std::string& value) {
      auto r = call(commands::cmd_metadata_adjust_datetime, "metadata_adjust_datetime",
                    {{"filePaths", {raw.string(), jpg.string()}},
                     {"mode", "shift"},
                     {"direction", direction},
                     {"value", value}});
      EXPECT_TRUE(r);
      return r ? *r : Json::array({Json(), Json()});
    };
    // Names the sidecar itself rather than the raw, to see what was written into that very file.
    auto sidecar_tags = [&] {
      return read({sidecar.string()}, {"XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate",
                                       "XMP-xmp:ModifyDate", "XMP-dc:Title"})[0]["tags"];
    };
    // The title is expected only where the sidecar already had one: a shift must keep it, and must
    // not invent one.
    auto dated = [&](const std::string& when) {  // in the reader's (sorted) key order
      Json tags = Json::object();
      if (!c.sidecar.empty()) tags["XMP-dc:Title"] = "T";
      for (const char* tag :
           {"XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate", "XMP-xmp:ModifyDate"})
        tags[tag] = when;
      return tags;
    };
    auto jpg_date = [&] {
      return read({jpg.string()}, {"ExifIFD:DateTimeOriginal"})[0]["tags"].value(
          "ExifIFD:DateTimeOriginal", "");
    };

    // A shift ExifTool refuses fails for both and leaves the sidecar as it was.
    const std::string before = sidecar_bytes();
    auto bad = shift("add", "bogus");
    EXPECT_EQ(bad[0]["ok"], false) << bad.dump();
    EXPECT_EQ(bad[1]["ok"], false) << bad.dump();
    EXPECT_EQ(sidecar_bytes(), before);

    // The sidecar holds no dates yet in any of the cases, so 10:00 has to come from the raw file
    // and become 11:00.
    auto later = shift("add", "0:0:0 1:0:0");
    EXPECT_EQ(later[0], (Json{{"file_path", raw.string()}, {"ok", true}, {"error", nullptr}}));
    EXPECT_EQ(later[1]["ok"], true) << later.dump();
    EXPECT_EQ(sidecar_tags(), dated("2024:05:01 11:00:00"));
    EXPECT_EQ(jpg_date(), "2024:05:01 11:00:00");
    EXPECT_EQ(read({raw.string()}, {"XMP-exif:DateTimeOriginal"})[0]["tags"].value(
                  "XMP-exif:DateTimeOriginal", ""),
              "2024:05:01 11:00:00");  // what the readers of the raw file see

    // A second shift starts from the sidecar's dates, not again from the raw file's.
    shift("subtract", "0:0:0 2:0:0");
    // 11:00 less two hours is 09:00; starting again from the raw file's 10:00 would give 08:00.
    EXPECT_EQ(sidecar_tags(), dated("2024:05:01 09:00:00"));
    EXPECT_EQ(jpg_date(), "2024:05:01 09:00:00");
    EXPECT_EQ(testing::read_file(raw), raw_bytes);
    // The other sidecar name must not appear, or the raw would have two sidecars with different
    // dates.
    EXPECT_FALSE(fs::exists(folder / (c.written == "r.xmp" ? "r.cr3.xmp" : "r.xmp")));
  }
}

}  // namespace
}  // namespace quillmar::metadata
