// The accuracy tool as a real process over small labelled files and generated photos: rows,
// totals, percentages and the skip messages; the argument and open errors; the line reader on
// CRLF, a missing final LF, bad UTF-8 and a source whose reads keep failing.

#include "tools/dunmark/run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/image.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "tools/dunmark/line_reader.h"

namespace quillmar::dunmark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Writes a 64x48 JPEG of one flat colour at quality 95. With no edges for the compression to blur,
// the colour read from a box does not depend on where in the photo the box lies.
void solid_jpeg(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
  image::RgbPixels px{64, 48, std::vector<uint8_t>(64 * 48 * 3)};
  for (size_t i = 0; i < px.data.size(); i += 3)
    px.data[i] = r, px.data[i + 1] = g, px.data[i + 2] = b;
  testing::write_file(path, *image::encode_jpeg(*image::image_from_rgb8(std::move(px)), 95));
}

// Starts the built tool with `cwd` as its working folder, so the relative names in the input files
// appear unchanged in rows and messages. When the process gives no result, a non-fatal failure is
// recorded and an empty output returned, so the caller's own checks still run.
platform::ProcessOutput run(const std::vector<std::string>& args, const fs::path& cwd) {
  platform::ProcessOptions options;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(60);
  auto out = platform::run_process(QUILLMAR_DUNMARK, args, options);
  EXPECT_TRUE(out) << out.error().chain();
  return out ? *out : platform::ProcessOutput{};
}

// Two candidates with one cluster each. The red photos are expected to pick sid 1 and the blue one
// sid 2, so with a ground truth of 1 the same list serves both the correct and the wrong row.
constexpr std::string_view kTeams =
    R"([{"sid":1,"category_id":10,"clusters":[[16252936,20]]},{"sid":2,"category_id":20,"clusters":[[526584,20]]}])";

TEST(DunmarkRun, GoldenRowsTotalsAndMessages) {
  TempDir dir;
  solid_jpeg(dir / "red.jpg", 248, 8, 8);
  solid_jpeg(dir / "blue.jpg", 8, 8, 248);
  solid_jpeg(dir / "RED.JPG", 248, 8, 8);
  // Only the signature is needed here, since the extension decides the format before any content
  // matters.
  testing::write_file(dir / "x.gif", "GIF89a");
  testing::write_file(dir / "noext", "");
  const std::string box = "[0.25,0.25,0.5,0.5]";
  // Builds one input line by plain text insertion. Nothing is escaped, so ids and paths must hold
  // no quotes or backslashes, and `bbox` and `candidates` must already be JSON.
  auto row = [&](std::string id, std::string image, std::string bbox, int gt,
                 std::string_view candidates) {
    return fmt::format(
        R"({{"row_id":"{}","image_path":"{}","bbox_norm":{},"ground_truth_sid":{},"candidates":{}}})",
        id, image, bbox, gt, candidates);
  };
  std::string input;
  input += "   # a comment\n";                           // 0
  input += row("a", "red.jpg", box, 1, kTeams) + "\n";   // 1 correct
  input += "  \t \n";                                    // 2
  input += row("b", "blue.jpg", box, 1, kTeams) + "\n";  // 3 wrong
  // A single candidate with clusters is not enough for a pick: the expected row has an empty
  // prediction and counts under no_pick, though its colour would match.
  input +=
      row("c", "red.jpg", box, 1, R"([{"sid":1,"category_id":10,"clusters":[[16252936,20]]}])") +
      "\r\n";                                                            // 4 one scored
  input += "{\n";                                                        // 5
  input += row("d", "gone.jpg", box, 1, kTeams) + "\n";                  // 6
  input += row("e", "x.gif", box, 1, kTeams) + "\n";                     // 7
  input += row("f", "noext", box, 1, kTeams) + "\n";                     // 8
  // A box without area still gives a row, with no pick although both candidates have clusters. The
  // id's comma is written unquoted, and the negative ground truth passes through unchanged.
  input += row("g,h", "RED.JPG", "[0.5,0.5,0,0.2]", -3, kTeams) + "\n";  // 9 zero width
  input += "\xff\xfe\n";                                                 // 10
  input += row("i", "RED.JPG", box, 1, kTeams);                          // 11, no LF
  testing::write_file(dir / "eval.jsonl", input);

  // Lines that had to be skipped do not change the exit code.
  const platform::ProcessOutput out = run({"eval.jsonl"}, dir.path());
  EXPECT_EQ(out.exit_code, 0);
  // Five rows are scored: a, b, c, g,h and i. Accuracy is 2/5 = 40.0%, the pick rate is (2+1)/5 =
  // 60.0%, and precision counts picked rows alone, 2/3 = 66.7%.
  EXPECT_EQ(out.stdout_text,
            "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n"
            "a,red.jpg,1,1,1,2\n"
            "b,blue.jpg,1,2,0,2\n"
            "c,red.jpg,1,,0,1\n"
            "g,h,RED.JPG,-3,,0,2\n"
            "i,RED.JPG,1,1,1,2\n"
            "\n"
            "# total=5 correct=2 no_pick=2 wrong=1\n"
            "# accuracy=40.0%  pick_rate=60.0%  precision_when_picked=66.7%\n");
  const std::string err = out.stderr_text;
  EXPECT_NE(err.find("dunmark: parse error at line 5: EOF while parsing "), std::string::npos)
      << err;
  EXPECT_NE(err.find("dunmark: cannot decode gone.jpg: "), std::string::npos) << err;
  EXPECT_NE(err.find("dunmark: cannot decode x.gif: The image format Gif is not supported\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("dunmark: cannot decode noext: The image format could not be determined\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("dunmark: read error at line 10: stream did not contain valid UTF-8\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;
}

TEST(DunmarkRun, ArgumentsOpenErrorsAndEmptyInput) {
  TempDir dir;
  testing::write_file(dir / "empty.jsonl", "");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  };
  // Usage and open errors leave stdout empty, so the header must not be printed before the input
  // is open. An empty file is no error and gives the header and zero totals.
  const Case cases[] = {
      {{}, 2, "", "usage: dunmark <eval.jsonl>\n"},
      {{"a", "b"}, 2, "", "usage: dunmark <eval.jsonl>\n"},
      {{"missing.jsonl"}, 2, "", "dunmark: cannot open missing.jsonl: No such file or directory\n"},
      {{"empty.jsonl"},
       0,
       "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n\n"
       "# total=0 correct=0 no_pick=0 wrong=0\n",
       ""},
  };
  for (const Case& c : cases) {
    const platform::ProcessOutput out = run(c.args, dir.path());
    EXPECT_EQ(out.exit_code, c.exit) << c.err;
    EXPECT_EQ(out.stdout_text, c.out);
    EXPECT_EQ(out.stderr_text, c.err);
  }
}

TEST(DunmarkRun, ASourceWhoseReadsKeepFailingEndsTheRun) {
  TempDir dir;
  // On Linux a folder can be opened for reading, and each read then fails, which gives a source
  // that never reaches its end.
  fs::create_directories(dir / "folder.jsonl");
  const platform::ProcessOutput out = run({"folder.jsonl"}, dir.path());
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stdout_text,
            "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n\n"
            "# total=0 correct=0 no_pick=0 wrong=0\n");
  // Failed reads count as lines: numbers 0 to 15 make sixteen failures in a row before the tool
  // gives up with exit code 1. Header and totals are still printed.
  EXPECT_NE(out.stderr_text.find("dunmark: read error at line 0: Is a directory\n"),
            std::string::npos);
  EXPECT_NE(out.stderr_text.find("dunmark: read error at line 15: Is a directory\n"
                                 "dunmark: giving up after repeated read errors at line 15\n"),
            std::string::npos)
      << out.stderr_text;
}

TEST(DunmarkRun, PercentagesRoundTheExactValue) {
  struct Case {
    Totals t;
    std::string line;
  };
  // The totals are total, correct, no_pick and wrong. With nothing picked, precision would be 0/0
  // and is shown as 0.0%. One in sixteen is exactly 6.25, a tie that goes to the even digit, 6.2,
  // where rounding half up would give 6.3.
  for (const Case& c : {
           Case{{3, 2, 0, 1}, "# accuracy=66.7%  pick_rate=100.0%  precision_when_picked=66.7%\n"},
           Case{{2, 0, 2, 0}, "# accuracy=0.0%  pick_rate=0.0%  precision_when_picked=0.0%\n"},
           Case{{8, 1, 7, 0}, "# accuracy=12.5%  pick_rate=12.5%  precision_when_picked=100.0%\n"},
           Case{{16, 1, 15, 0}, "# accuracy=6.2%  pick_rate=6.2%  precision_when_picked=100.0%\n"},
       })
    EXPECT_EQ(percentages_line(c.t), c.line);
}

TEST(DunmarkLines, EndingsAndBadBytes) {
  TempDir dir;
  // A line longer than the read buffer, CRLF, a lone CR kept inside, bad UTF-8, no final LF.
  const std::string long_line(20000, 'x');
  // A CR is dropped only when an LF follows it, so "a\r\n" gives "a", while "b\rc" and the
  // unterminated "last\r" keep theirs. The lone 0xC3 starts a two-byte character that never
  // continues.
  testing::write_file(dir / "in", long_line + "\na\r\n\r\nb\rc\n\xc3\n\nlast\r");
  std::FILE* f = std::fopen((dir / "in").c_str(), "rb");
  ASSERT_TRUE(f);
  LineReader lines(f);
  std::vector<std::string> got;
  while (auto l = lines.next())
    got.push_back(std::to_string(l->number) + ":" +
                  (l->text ? *l->text : "!" + l->text.error().outermost()));
  std::fclose(f);
  EXPECT_EQ(got,
            (std::vector<std::string>{"0:" + long_line, "1:a", "2:", "3:b\rc",
                                      "4:!stream did not contain valid UTF-8", "5:", "6:last\r"}));
}

}  // namespace
}  // namespace quillmar::dunmark
