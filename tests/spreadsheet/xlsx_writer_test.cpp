/*
 * Tests the roster workbook writer from the outside: workbooks are written into a fresh temporary
 * folder and read back, either by openpyxl in a Python process or by the program's own workbook
 * reader. read_back turns a workbook into JSON in which rows and columns count from zero. Refused
 * writes are checked by their exact error text and by what they leave behind, measured in folder
 * entries and open descriptors. Two tests write no file and check the width arithmetic and the
 * wording of import errors.
 */
#include "spreadsheet/xlsx_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "spreadsheet/workbook_reader.h"
#include "support/temp_dir.h"

namespace quillmar::spreadsheet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Reads a workbook back with openpyxl: sheet names, every cell of the first sheet with its
// type and boldness, and the widths of the columns that carry one.
constexpr const char* kReadBack = R"PY(
import json, sys
from openpyxl import load_workbook
wb = load_workbook(open(sys.argv[1], "rb"))
ws = wb.worksheets[0]
cells = []
for row in ws.iter_rows():
    for c in row:
        if c.value is None and not c.font.b:
            continue
        cells.append([c.row - 1, c.column - 1, c.value, c.data_type, bool(c.font.b)])
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({"sheets": wb.sheetnames, "cells": cells, "widths": widths}))
)PY";

// The script passes openpyxl an open file because openpyxl judges a path by its ending and would
// refuse a workbook named without ".xlsx". A process that cannot start or exits with an error is
// recorded as a failure without stopping the test, and the answer is then null.
nlohmann::json read_back(const fs::path& file) {
  auto out = platform::run_process("/usr/bin/python3", {"-c", kReadBack, file.string()});
  if (!out) ADD_FAILURE() << out.error().chain();
  if (!out || !out->success()) {
    ADD_FAILURE() << "python3-openpyxl could not read the workbook (is python3-openpyxl "
                     "installed?): "
                  << (out ? out->stderr_text : "");
    return {};
  }
  return nlohmann::json::parse(out->stdout_text);
}

// How many files this process holds open.
size_t open_files() {
  // The iterator's own descriptor for the folder is counted as well. It adds one to every count
  // alike, so compare two counts and don't read meaning into a single one.
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(RosterWorkbookWidth, PixelWidthsAndColumnUnits) {
  struct Case {
    std::string text;
    double width;
  };
  // The expected widths add 7 pixels of padding to the glyphs. "7" gives 7 + 7 = 14, less 5 and
  // divided by 7. The 10 pixels of a space stay below the 12 that one character takes, so they are
  // divided by 12 instead.
  const Case cases[] = {
      {"7", (7.0 + 7 - 5) / 7},                // 1.29
      {" ", 10.0 / 12},                        // 0.83
      {std::string(300, 'a'), 255},            // more than 233 characters
      {"Mw@", (12.0 + 11 + 13 + 7 - 5) / 7},   // widest glyphs
      {"ii\r\nMMMM", (4 * 12.0 + 7 - 5) / 7},  // widest line, break not counted
      {"MMMM\nii", (4 * 12.0 + 7 - 5) / 7},
      {"\xC3\xA9t\xC3\xA9", (8 + 5 + 8 + 7 - 5) / 7.0},  // non-ASCII counts 8 per character
      {std::string(233, 'W'), 255},                      // capped at 1,790 pixels
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(column_width_for_pixels(text_pixel_width(c.text)), c.width, 1e-9)
        << c.text.substr(0, 20);
  }
  // Up to 233 characters the glyphs are summed, here 233 * 4 = 932. One character more takes the
  // cap of 1,790 without a sum, though narrow letters would reach only 936. The cap matches the
  // widest column: (1,790 - 5) / 7 = 255.
  EXPECT_EQ(text_pixel_width(std::string(233, 'i')), 233 * 4);
  EXPECT_EQ(text_pixel_width(std::string(234, 'i')), 1790);
}

TEST(RosterWorkbook, ReadsBackWithBoldHeaderTextCellsAndWidths) {
  TempDir dir;
  fs::path file = dir / "roster.xlsx";
  std::vector<std::string> header = {"Number", "", "7", " ", ""};
  // These texts tempt a writer to convert them to a number, a truth value or a formula. The empty
  // second row must still take up a sheet row: data row 2, with "a", lands on sheet row 3 below
  // the header.
  Rows rows = {{"007"}, {}, {"a", "", "", "", "", "far"}, {"3.5"}, {"TRUE"}, {"=1+1"}};
  ASSERT_TRUE(write_roster_workbook(file.string(), header, rows));

  // unzip -t checks the checksum of each archive member, including those a lenient reader would
  // pass over.
  auto unzip = platform::run_process("unzip", {"-tq", file.string()});
  ASSERT_TRUE(unzip);
  EXPECT_TRUE(unzip->success()) << unzip->stdout_text;

  nlohmann::json wb = read_back(file);
  // Stop here after a failed read, since get<double>() on a missing width below would throw.
  ASSERT_FALSE(wb.is_null());
  EXPECT_EQ(wb["sheets"], nlohmann::json::array({"Sheet1"}));
  // An empty header text becomes a bold cell without a value, while an empty data text becomes no
  // cell, so only "a" and "far" come back from their row. openpyxl reports a formula as type "f",
  // so "s" for "=1+1" proves that it was stored as text.
  nlohmann::json expected = nlohmann::json::parse(R"([
    [0,0,"Number","s",true],[0,1,null,"n",true],[0,2,"7","s",true],[0,3," ","s",true],
    [0,4,null,"n",true],
    [1,0,"007","s",false],[3,0,"a","s",false],[3,5,"far","s",false],
    [4,0,"3.5","s",false],[5,0,"TRUE","s",false],[6,0,"=1+1","s",false]])");
  EXPECT_EQ(wb["cells"], expected);
  // Column widths as the writer stores them (character units rounded to whole pixels plus
  // padding): "7" -> 1.29, " " -> 0.83, and column B and E (blank headers only) untouched.
  const auto& w = wb["widths"];
  EXPECT_FALSE(w.contains("B"));
  EXPECT_FALSE(w.contains("E"));
  EXPECT_NEAR(w["C"].get<double>(), 2.0, 1e-6);          // (9 px + 5) / 7
  // 10 / 7 is 365.71 / 256, and the fraction is dropped, not rounded up to 366. The tolerance is
  // far smaller than one step, so it tells the two apart.
  EXPECT_NEAR(w["D"].get<double>(), 365.0 / 256, 1e-6);  // 10 px / 7, in 1/256 steps
  EXPECT_TRUE(w.contains("A"));
  // Column F lies beyond the five headers, so its width comes from "far" alone.
  EXPECT_TRUE(w.contains("F"));
}

TEST(RosterWorkbook, EmptyHeaderStartsDataAtTheFirstRowAndEmptyInputWritesOneSheet) {
  TempDir dir;
  // Without a header the data starts on sheet row 0 and stays plain, as only headers are bold.
  ASSERT_TRUE(write_roster_workbook((dir / "a.xlsx").string(), {}, {{"x"}}));
  auto wb = read_back(dir / "a.xlsx");
  EXPECT_EQ(wb["cells"], nlohmann::json::parse(R"([[0,0,"x","s",false]])"));

  // No ".xlsx" ending: written under exactly that name.
  ASSERT_TRUE(write_roster_workbook((dir / "plain").string(), {}, {}));
  wb = read_back(dir / "plain");
  EXPECT_EQ(wb["sheets"], nlohmann::json::array({"Sheet1"}));
  EXPECT_EQ(wb["cells"], nlohmann::json::array());
}

TEST(RosterWorkbook, RefusedCellsAnswerTheLimitTextsAndTouchNothing) {
  TempDir dir;
  const std::string limit = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
  const std::string length = "String exceeds Excel's limit of 32,767 characters.";
  std::string path = (dir / "r.xlsx").string();

  const size_t files_before = open_files();
  Rows long_text(5);
  // One character over the limit. The error counts data rows and columns from zero and leaves the
  // header out, hence row 4 and col 2.
  long_text[4] = {"a", "b", std::string(32768, 'x')};
  auto r = write_roster_workbook(path, {"h"}, long_text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "xlsx row 4 col 2: " + length);

  // Columns 0 to 16,383 fit, so the last of these 16,385 headers is the first one refused.
  std::vector<std::string> wide(16385, "t");
  r = write_roster_workbook(path, wide, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "xlsx header col 16384: " + limit);

  // With a header, data row 1,048,575 is sheet row 1,048,576: its empty texts pass, its
  // first non-empty one fails.
  Rows tall(1048576);
  // Without the header this row would be sheet row 1,048,575 counted from zero, the last one
  // allowed.
  tall.back() = {"", "", "x"};
  r = write_roster_workbook(path, {"h"}, tall);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "xlsx row 1048575 col 2: " + limit);

  // All three refusals used the same path, and none left a file there or beside it.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The rows written before a refusal went to a temporary file, closed with the workbook.
  EXPECT_EQ(open_files(), files_before);

  // An empty text beyond every limit is no cell; 32,767 code points of more bytes pass.
  Rows ok = {{"\xC3\xA9"}};
  std::string wide_chars;
  // 32,767 characters of two bytes each make 65,534 bytes, so a limit counted in bytes would
  // refuse this text.
  for (int i = 0; i < 32767; ++i) wide_chars += "\xC3\xA9";
  ok[0].push_back(wide_chars);
  ok.resize(1048577);
  ok.back() = {""};
  ok.back().resize(16385);
  EXPECT_TRUE(write_roster_workbook(path, {}, ok));
}

TEST(RosterWorkbook, TextsReadBackThroughTheImportReader) {
  TempDir dir;
  const std::string path = (dir / "round.xlsx").string();
  const std::vector<std::string> header = {"Shortcode", "Name", "Team"};
  // Covers spaces at either end, which XML readers may drop unless told to keep them, the
  // characters XML must escape, and UTF-8 of two, three and four bytes.
  const Rows rows = {{" lead", "trail ", "<&>\"'"},
                     {"Zo\xC3\xAB", "\xE6\x9D\x8E", "\xF0\x9F\x98\x80"},
                     {"", "two\nlines", ""},
                     {"007", "1e5", "=1+1"}};
  ASSERT_TRUE(write_roster_workbook(path, header, rows));
  auto book = open_workbook(path);
  ASSERT_TRUE(book) << book.error().chain();
  auto sheet = (*book)->read_sheet(0);
  ASSERT_TRUE(sheet) << sheet.error().chain();
  ASSERT_EQ(sheet->row_count(), rows.size() + 1);
  EXPECT_EQ(sheet->row_texts(0, 3), header);
  // The two empty texts in the third data row have no cells in the file, yet must come back as
  // empty strings in their places.
  for (size_t r = 0; r < rows.size(); ++r)
    EXPECT_EQ(sheet->row_texts(r + 1, 3), rows[r]) << "row " << r;
}

TEST(RosterWorkbook, SaveFailuresAndReplacingAnOldFile) {
  TempDir dir;
  std::string missing = (dir / "no such folder" / "r.xlsx").string();
  const size_t files_before = open_files();
  // The missing folder is not created, and the error names the path asked for, not that of a
  // temporary file.
  auto r = write_roster_workbook(missing, {"h"}, {{"v"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "save xlsx " + missing + ": No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(open_files(), files_before);

  fs::path file = dir / "r.xlsx";
  testing::write_file(file, "old content");
  ASSERT_TRUE(write_roster_workbook(file.string(), {"new"}, {}));
  auto wb = read_back(file);
  EXPECT_EQ(wb["cells"], nlohmann::json::parse(R"([[0,0,"new","s",true]])"));
  // Only the workbook is left: the temporary name was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A folder that refuses writes keeps the old file whole.
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    r = write_roster_workbook(file.string(), {"newer"}, {});
    // Restored before the assertions, because a failed ASSERT leaves the test at once and the
    // temporary folder could then not be emptied.
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(),
              "save xlsx " + file.string() + ": Permission denied (os error 13)");
    EXPECT_EQ(read_back(file)["cells"], nlohmann::json::parse(R"([[0,0,"new","s",true]])"));
  }
}

TEST(RosterWorkbook, ALinkKeepsPointingAtTheReplacedWorkbookAndAPipeIsRefused) {
  TempDir dir;
  const fs::path real = dir / "exports" / "r.xlsx";
  testing::write_file(real, "old content");
  fs::create_directories(dir / "picked");
  fs::create_symlink(real, dir / "picked" / "r.xlsx");
  // Renaming a new file onto the link itself would replace the link and leave the old workbook in
  // exports. The single entry in each folder also shows that no temporary file stayed behind.
  ASSERT_TRUE(write_roster_workbook((dir / "picked" / "r.xlsx").string(), {"new"}, {}));
  EXPECT_TRUE(fs::is_symlink(dir / "picked" / "r.xlsx"));
  EXPECT_EQ(read_back(real)["cells"], nlohmann::json::parse(R"([[0,0,"new","s",true]])"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "exports"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "picked"), fs::directory_iterator()), 1);

  const fs::path pipe = dir / "picked" / "pipe.xlsx";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Opening a pipe for writing normally waits until someone reads from it, so the refusal also
  // keeps the save from hanging.
  auto r = write_roster_workbook(pipe.string(), {"h"}, {{"v"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "save xlsx " + pipe.string() + ": " + pipe.string() +
                                       " is a named pipe, not a regular file");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  // The two entries are the link from before and the untouched pipe.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "picked"), fs::directory_iterator()), 2);
}

TEST(RosterWorkbook, ImportMessages) {
  // These texts are compared whole, so a change in wording or punctuation fails here.
  EXPECT_EQ(open_xlsx_error("/a/b.xlsx", "Xlsx error: bad zip"),
            "open xlsx /a/b.xlsx: Xlsx error: bad zip");
  EXPECT_EQ(read_sheet_error("Sheet1", "Xlsx error: x"), "read sheet 'Sheet1': Xlsx error: x");
  EXPECT_EQ(read_text_error("/a.csv", kInvalidUtf8),
            "read /a.csv: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quillmar::spreadsheet
