// The delivery CSV: fall-back lines, quoting read back by Python's csv module, the file name
// rule, and the failures that leave the target alone.

#include "commands/delivery/delivery_csv.h"

#include <gtest/gtest.h>

#include "ftp/ftp_fixture.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace quillmar::reports {

using namespace quillmar::commands;
namespace {

// The name is the last part of the path, with "/" and "\" both taken as separators whatever system
// the test runs on. A path without such a part is answered whole.
TEST(DeliveryCsv, FileNames) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing separators and "." parts are skipped, so "a/b/./" gives "b". A bare drive, a share's
  // root and a path ending in ".." have no file name and come back unchanged, while the drive in
  // "C:rel.jpg" is cut off.
  const Case cases[] = {
      {"C:\\Photos\\Team A\\img_0001.jpg", "img_0001.jpg"},
      {"D:/export/team/", "team"},
      {"img_0001.jpg", "img_0001.jpg"},
      {"C:\\", "C:\\"},
      {"C:", "C:"},
      {"", ""},
      {"/home/u/a.jpg", "a.jpg"},
      {"\\\\server\\share\\x\\y.jpg", "y.jpg"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"a/b/./", "b"},
      {"a/..", "a/.."},
      {"C:rel.jpg", "rel.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::delivery_filename(c.path), c.name) << c.path;
}

class DeliveryCsvTest : public testing::FtpFixture {
 protected:
  // The finished text is pasted into the SQL as an expression, so callers pass either NULL or a
  // literal with its own quotes; the other values are bound. The id also forms the day, id 2
  // giving 2024-05-02 10:00:00, so it must be a single digit from 1 to 9.
  void seed(int id, const std::string& name, const std::string& status, const std::string& finished,
            const std::string& paths, const std::string& outcomes) {
    auto r = pool().writer()->exec_params(
        "INSERT INTO ftp_sends (id, destination_name, destination_host, status, started_at, "
        "finished_at, file_paths_json, outcomes_json) VALUES (?1, ?2, 'h', ?3, "
        "'2024-05-0' || ?1 || ' 10:00:00', " +
            finished + ", ?4, ?5)",
        id, name, status, paths, outcomes);
    ASSERT_TRUE(r) << r.error().chain();
  }
  // The rows as Python's csv module reads them back, one JSON array per row.
  Json read_back(const std::filesystem::path& file) {
    // newline='' hands the line breaks to the csv module untouched, which it needs to read a break
    // inside a quoted field correctly.
    auto r = platform::run_process("/usr/bin/python3", {"-c",
                                                        "import csv, json, sys\n"
                                                        "with open(sys.argv[1], newline='') as f: "
                                                        "print(json.dumps(list(csv.reader(f))))",
                                                        file.string()});
    EXPECT_TRUE(r && r->exit_code == 0);
    // If the process or the parsing fails, the result is a null value, which equals none of the
    // expected arrays, so the caller's comparison fails too.
    return r ? parse_json(r->stdout_text).value_or(Json()) : Json();
  }
  testing::TempDir tmp_;
};

TEST_F(DeliveryCsvTest, LinesFallBacksAndQuoting) {
  // Three outcomes for one send: a complete one, one without bytes whose error holds a comma and a
  // line break, and one with only a path. Missing bytes become 0, and a missing "ok" counts as
  // failed.
  seed(1, "Lab \"North\"", "partial", "'2024-05-01 10:00:09'", R"(["/p/a.jpg","/p/b.jpg"])",
       R"([{"source_path":"C:\\p\\a.jpg","bytes":12,"ok":true,"error":null},)"
       R"({"source_path":"/p/b.jpg","ok":false,"error":"STOR b.jpg: 550, no\nroom"},)"
       R"({"source_path":"/p/c.jpg"}])");
  // Without outcomes, the lines come from the list of paths, and the send's status decides the
  // file status: success gives "ok", and running below gives "failed".
  seed(2, "x", "success", "NULL", R"(["/p/d.jpg"])", "[]");
  seed(3, "x", "running", "NULL", R"(["/p/e.jpg"])", "[]");
  // The negative size makes the outcomes unusable as a whole, so the line names f.jpg from the
  // paths and not z.jpg.
  seed(4, "x", "success", "NULL", R"(["/p/f.jpg"])",
       R"([{"source_path":"/p/z.jpg","bytes":-1,"ok":true}])");
  // A send with neither paths nor outcomes still gets one line, with empty file columns and 0
  // bytes.
  seed(5, "x", "failed", "NULL", "[]", "[]");
  // Neither list can be used: the paths are not JSON and the outcome repeats the key "ok". The
  // send is reduced to the same bare line as send 5.
  seed(6, " semi;colon\t", "success", "NULL", "not json",
       R"([{"source_path":"/p/g.jpg","ok":true,"ok":true}])");

  const auto file = tmp_ / "new" / "folder" / "d.csv";
  // Neither end of the range is given, so all six sends are exported. The folders "new" and
  // "folder" do not exist yet and have to be made by the command.
  Json answer = ok(commands::cmd_delivery_csv_export_for_range, "delivery_csv_export_for_range",
                   {{"outputPath", file.string()}});
  EXPECT_EQ(answer, Json({{"path", file.string()}}));
  const std::string text = testing::read_file(file);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // rfind with position 0 finds the text only at the very start, so this checks the beginning of
  // the file. Quotes inside a field are doubled, and backslashes alone do not cause quoting.
  EXPECT_EQ(
      text.rfind("send_id,started_at,finished_at,destination_name,destination_host,send_status,"
                 "source_path,filename,bytes,file_status,error\n1,2024-05-01 10:00:00,2024-05-01 "
                 "10:00:09,\"Lab \"\"North\"\"\",h,partial,C:\\p\\a.jpg,a.jpg,12,ok,\n",
                 0),
      0u)
      << text;
  // A semicolon, a leading space and a trailing tab leave the field unquoted, and the NULL finish
  // time is an empty field.
  EXPECT_NE(text.find("\n6,2024-05-06 10:00:00,, semi;colon\t,h,success,,,0,,\n"),
            std::string::npos)
      << text;

  // Row 0 is the header, rows 1 to 3 belong to send 1, and row 4 is send 2; the shorter exports
  // below pick their rows by these positions.
  const Json expected = Json::array({
      {"send_id", "started_at", "finished_at", "destination_name", "destination_host",
       "send_status", "source_path", "filename", "bytes", "file_status", "error"},
      {"1", "2024-05-01 10:00:00", "2024-05-01 10:00:09", "Lab \"North\"", "h", "partial",
       "C:\\p\\a.jpg", "a.jpg", "12", "ok", ""},
      {"1", "2024-05-01 10:00:00", "2024-05-01 10:00:09", "Lab \"North\"", "h", "partial",
       "/p/b.jpg", "b.jpg", "0", "failed", "STOR b.jpg: 550, no\nroom"},
      {"1", "2024-05-01 10:00:00", "2024-05-01 10:00:09", "Lab \"North\"", "h", "partial",
       "/p/c.jpg", "c.jpg", "0", "failed", ""},
      {"2", "2024-05-02 10:00:00", "", "x", "h", "success", "/p/d.jpg", "d.jpg", "0", "ok", ""},
      {"3", "2024-05-03 10:00:00", "", "x", "h", "running", "/p/e.jpg", "e.jpg", "0", "failed", ""},
      {"4", "2024-05-04 10:00:00", "", "x", "h", "success", "/p/f.jpg", "f.jpg", "0", "ok", ""},
      {"5", "2024-05-05 10:00:00", "", "x", "h", "failed", "", "", "0", "", ""},
      {"6", "2024-05-06 10:00:00", "", " semi;colon\t", "h", "success", "", "", "0", "", ""},
  });
  EXPECT_EQ(read_back(file), expected);

  // One send; a range without sends is the header alone; the existing file is replaced.
  ok(commands::cmd_delivery_csv_export_for_send, "delivery_csv_export_for_send",
     {{"sendId", 2}, {"outputPath", file.string()}});
  EXPECT_EQ(read_back(file), Json::array({expected[0], expected[4]}));
  // Every seeded send started in 2024, so a range from 2025 holds none. A null end is accepted and
  // means no limit.
  ok(cmd_delivery_csv_export_for_range, "delivery_csv_export_for_range",
     {{"fromIso", "2025"}, {"toIso", nullptr}, {"outputPath", file.string()}});
  EXPECT_EQ(read_back(file), Json::array({expected[0]}));
}

TEST_F(DeliveryCsvTest, FailuresLeaveTheTargetAlone) {
  const auto file = tmp_ / "keep.csv";
  testing::write_file(file, "old");
  // No send was seeded in this test, so any id is unknown; the old content read next shows that
  // the refusal came before the file was touched.
  EXPECT_EQ(refused(commands::cmd_delivery_csv_export_for_send, "delivery_csv_export_for_send",
                    {{"sendId", 42}, {"outputPath", file.string()}}),
            "send 42 not found");
  EXPECT_EQ(testing::read_file(file), "old");
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "new.csv"));
  // The message ends after "creating " because the path that would follow is empty.
  EXPECT_EQ(refused(commands::cmd_delivery_csv_export_for_range, "delivery_csv_export_for_range",
                    {{"outputPath", ""}}),
            "creating ");
  // A folder where the file should go cannot be replaced.
  std::filesystem::create_directory(tmp_ / "dir.csv");
  EXPECT_EQ(refused(commands::cmd_delivery_csv_export_for_range, "delivery_csv_export_for_range",
                    {{"outputPath", (tmp_ / "dir.csv").string()}}),
            "creating " + (tmp_ / "dir.csv").string());
  // A missing path is refused as a bad argument, unlike the empty path above, which gets as far as
  // creating the file.
  EXPECT_EQ(refused(commands::cmd_delivery_csv_export_for_range, "delivery_csv_export_for_range",
                    {{"toIso", ""}}),
            "invalid args `outputPath` for command `delivery_csv_export_for_range`: command "
            "delivery_csv_export_for_range missing required key outputPath");
}

}  // namespace
}  // namespace quillmar::reports
