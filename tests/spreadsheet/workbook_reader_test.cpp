// The workbook reader's building blocks: cell texts, the used range, and the XLSX package
// reader's limits on hostile input.

#include "spreadsheet/workbook_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace quillmar::spreadsheet {
namespace {

namespace fs = std::filesystem;

// The remaining fields keep their defaults, as a reader leaves them for a plain number.
Cell number(double v) {
  Cell c;
  c.kind = Cell::Kind::Float;
  c.number = v;
  return c;
}

TEST(CellText, EachKindAsTheImportShowsIt) {
  struct Case {
    Cell cell;
    std::string text;
  };
  // The initialisers run in the order kind, boolean, error, integer, number, text. Only the one
  // that belongs to the kind counts; the others are fillers.
  Cell integer{Cell::Kind::Int, false, CellError::NA, -42, 0, ""};
  Cell yes{Cell::Kind::Bool, true, CellError::NA, 0, 0, ""};
  Cell div0{Cell::Kind::Error, false, CellError::Div0, 0, 0, ""};
  Cell pending{Cell::Kind::Error, false, CellError::GettingData, 0, 0, ""};
  Cell serial{Cell::Kind::Serial, false, CellError::NA, 0, 45352.5, ""};
  // Numbers are written out in plain decimals with no exponent at either end of the range: 1e-7
  // gives "0.0000001" and 1.5e20 all of its 21 digits. Whole values lose the decimal point and
  // negative zero loses its sign. Errors show the enumerator's name, not the spelling used in a
  // sheet.
  const Case cases[] = {
      {integer, "-42"},
      {number(12.0), "12"},
      {number(-0.0), "0"},
      {number(12.5), "12.5"},
      {number(0.1), "0.1"},
      {number(-0.000125), "-0.000125"},
      {number(1e-7), "0.0000001"},
      {number(999999999999999.0), "999999999999999"},
      {number(1e15), "1000000000000000"},
      {number(1.5e20), "150000000000000000000"},
      {number(123456.75), "123456.75"},
      {yes, "true"},
      {div0, "#Div0"},
      {pending, "#GettingData"},
      {serial, "45352.5"},
      {Cell{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_to_text(c.cell), c.text) << c.text;
  // The way back takes the sheet's own spelling, "#VALUE!" and not "#Value". An unknown error
  // gives no value, which leaves the caller to decide what to do with the text.
  EXPECT_EQ(cell_error_from_text("#VALUE!"), CellError::Value);
  EXPECT_EQ(cell_error_from_text("#SPILL!"), std::nullopt);
}

// Makes a text cell with no link to a shared string.
Cell text(std::string_view t) {
  Cell c;
  c.kind = Cell::Kind::Text;
  c.text = t;
  return c;
}

// The used range as "width: row|row", each row its cells' texts joined by ",".
std::string digest(const SheetCells& sheet) {
  std::string out = std::to_string(sheet.width()) + ":";
  for (size_t r = 0; r < sheet.row_count(); ++r) {
    out += r ? "|" : " ";
    // Asking for the full width pads short rows with empty texts, so every row shows the same
    // number of commas.
    auto texts = sheet.row_texts(r, sheet.width());
    for (size_t c = 0; c < texts.size(); ++c) out += (c ? "," : "") + texts[c];
  }
  return out;
}

TEST(UsedRange, StartsAtTheFirstUsedColumnAndKeepsTheLastOfTwoCellsAtOnePlace) {
  struct At {
    uint32_t row, col;
    Cell cell;
  };
  struct Case {
    const char* what;
    std::vector<At> cells;
    std::string expected;
  };
  // In the first case the values lie in columns 2 to 7, which makes the width 6, and "late" in
  // column 5 comes fourth. Rows 5 to 8 hold no value and are left out entirely, so row 9 directly
  // follows row 4. Empty columns inside the range are kept. Where one place is given twice, the
  // later value wins, unless it is empty.
  const Case cases[] = {
      {"out of order",
       {{9, 5, text("late")},
        {3, 2, text("first")},
        {3, 2, text("second")},
        {3, 3, Cell{}},
        {5, 4, Cell{}},
        {4, 7, text("far")}},
       "6: second,,,,,|,,,,,far|,,,late,,"},
      {"in order, one place read twice",
       {{1, 1, text("a")}, {1, 1, text("b")}, {1, 2, text("c")}, {2, 1, text("d")}},
       "2: b,c|d,"},
      {"an empty cell does not replace a value", {{1, 1, text("a")}, {1, 1, Cell{}}}, "1: a"},
      {"in order for a while, then a row again and a place again",
       {{1, 1, text("a")},
        {2, 1, text("b")},
        {3, 2, text("c")},
        {2, 2, text("d")},
        {1, 1, text("e")},
        {2, 2, text("f")}},
       "2: e,|b,f|,c"},
      {"columns past one byte of number", {{1, 130, text("x")}, {2, 131, text("y")}}, "2: x,|,y"},
      {"only empty cells", {{1, 1, Cell{}}}, "0:"},
      {"no cells", {}, "0:"},
  };
  for (const auto& c : cases) {
    SheetBuilder builder;
    for (const auto& at : c.cells) builder.add(at.row, at.col, at.cell);
    // `finish` is called on an rvalue: the builder is used up and must not be given more cells.
    EXPECT_EQ(digest(std::move(builder).finish()), c.expected) << c.what;
  }
}

// Sends extreme values of every kind through the builder and compares each field on the way out,
// so that a compact way of storing cells cannot lose anything unnoticed.
TEST(UsedRange, EachCellComesBackAsItWasGiven) {
  auto of_kind = [](Cell::Kind kind) {
    Cell c;
    c.kind = kind;
    return c;
  };
  std::vector<Cell> given;
  for (int64_t v : {int64_t(0), int64_t(-1), std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    given.push_back(of_kind(Cell::Kind::Int));
    given.back().integer = v;
  }
  // Negative zero and infinity are here because storing a float as a whole number, or as text,
  // could easily change them.
  for (double v : {-0.0, 0.1, 1e300, std::numeric_limits<double>::infinity()}) {
    given.push_back(of_kind(Cell::Kind::Float));
    given.back().number = v;
  }
  given.push_back(of_kind(Cell::Kind::Serial));
  given.back().number = 45352.5;
  for (bool v : {false, true}) {
    given.push_back(of_kind(Cell::Kind::Bool));
    given.back().boolean = v;
  }
  // Counts on the error enumerators being numbered without gaps from zero, with GettingData as the
  // last.
  for (int e = 0; e <= int(CellError::GettingData); ++e) {
    given.push_back(of_kind(Cell::Kind::Error));
    given.back().error = CellError(e);
  }
  // An empty text is still a value: an unknown error text read as text can be one.
  const std::string long_text(300, 'x'), with_nul("a\0b", 3), none;
  // 300 characters do not fit a one-byte length, the NUL would cut a C string short, and the empty
  // text must not be taken for an empty cell.
  for (const auto* t : {&long_text, &with_nul, &none}) given.push_back(text(*t));

  SheetCells sheet;
  // Counts the text of one row; the empty text adds nothing to it.
  size_t text_bytes = long_text.size() + with_nul.size();
  {
    // The sheet keeps the shared strings it names after the reader lets go of them.
    auto shared = std::make_shared<SharedStrings>();
    // No cell refers to this string. It takes the first place in the table, so that the strings in
    // use are not the first entry, and it must not show up in the byte count.
    shared->add("unnamed");
    for (const char* t : {"Team 1", "\xC3\x89quipe"}) {
      Cell c = text(t);
      c.shared = shared->add(t);
      // Pushed twice, so that two cells share one entry.
      given.push_back(c);
      given.push_back(c);
      // Text is counted for each cell and not once for each shared string: 6 bytes and 7 bytes,
      // both twice, add 26.
      text_bytes += 2 * c.text.size();
    }
    SheetBuilder builder(shared);
    // Every cell twice, one row after the other, so that a cell's end is found right too.
    for (uint32_t col = 0; col < given.size(); ++col) {
      // The builder counts columns from 1, while `given` and the columns reported by
      // `for_each_cell` start at 0.
      builder.add(1, col + 1, given[col]);
      builder.add(2, col + 1, given[col]);
    }
    sheet = std::move(builder).finish();
  }
  ASSERT_EQ(sheet.row_count(), 2u);
  EXPECT_EQ(sheet.width(), given.size());
  // One row holds 300 + 3 + 26 = 329 bytes of text, the two rows together 658.
  EXPECT_EQ(sheet.text_bytes(), 2 * text_bytes);
  for (size_t r = 0; r < 2; ++r) {
    size_t seen = 0;
    sheet.for_each_cell(r, [&](uint32_t col, const Cell& got) {
      // A fatal failure leaves only the lambda, not the test, so the remaining cells are still
      // visited.
      ASSERT_EQ(col, seen);
      const Cell& want = given[seen++];
      EXPECT_EQ(got.kind, want.kind) << col;
      EXPECT_EQ(got.integer, want.integer) << col;
      // Compared separately, because -0.0 == 0.0 holds and the next check alone would not notice a
      // lost sign.
      EXPECT_EQ(std::signbit(got.number), std::signbit(want.number)) << col;
      EXPECT_EQ(got.number, want.number) << col;
      EXPECT_EQ(got.boolean, want.boolean) << col;
      EXPECT_EQ(got.error, want.error) << col;
      EXPECT_EQ(got.text, want.text) << col;
      EXPECT_EQ(got.shared, want.shared) << col;
    });
    // The lambda cannot notice cells that are missing at the end of a row; this count does.
    EXPECT_EQ(seen, given.size());
  }
}

// A package of one sheet, written by Python's zipfile from the sheet XML given.
std::string package(const testing::TempDir& dir, const std::string& sheet_xml) {
  // Writes only the three parts needed to reach a sheet: the workbook names relationship "r1", and
  // that leads to the sheet. There is no shared string part, so any shared string index is out of
  // range. The sheet XML goes in unchecked, which lets a test pass broken markup.
  static const char* kScript = R"PY(
import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", f'<workbook {ns}><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="{rel}/worksheet" Target="worksheets/s.xml"/></Relationships>')
    z.writestr("xl/worksheets/s.xml", sys.argv[2])
)PY";
  // The name comes from a hash of the XML, so different sheets in one folder get files of their
  // own, and the same sheet simply overwrites its file.
  std::string path =
      (dir.path() / ("p" + std::to_string(std::hash<std::string>{}(sheet_xml)) + ".xlsx")).string();
  // With `-c`, Python counts the arguments after the script from 1: `sys.argv[1]` is the path and
  // `sys.argv[2]` the XML.
  auto run = platform::run_process("/usr/bin/python3", {"-c", kScript, path, sheet_xml});
  EXPECT_TRUE(run && run->success()) << (run ? run->stderr_text : run.error().chain());
  return path;
}

// Turns the outcome into one text that a table can compare: "ok" with the number of rows, the
// reader's error, or the same with "open: " in front if the package itself could not be opened.
// `cap` limits the uncompressed size of a part.
std::string sheet_error(const std::string& path, size_t cap = kMaxXlsxPartBytes) {
  auto book = open_xlsx_file(path, cap);
  if (!book) return "open: " + book.error().outermost();
  auto sheet = (*book)->read_sheet(0);
  return sheet ? "ok " + std::to_string(sheet->row_count()) : sheet.error().outermost();
}

// The used range as "width: row|row", each row its cells' texts joined by ",".
std::string range_digest(const std::string& path) {
  // Errors come back as text too, so a failed read appears in the mismatch message instead of
  // ending the test.
  auto book = open_xlsx_file(path);
  if (!book) return "open: " + book.error().outermost();
  auto sheet = (*book)->read_sheet(0);
  if (!sheet) return sheet.error().outermost();
  std::string out = std::to_string(sheet->width()) + ":";
  for (size_t r = 0; r < sheet->row_count(); ++r) {
    out += r ? "|" : " ";
    auto texts = sheet->row_texts(r, sheet->width());
    for (size_t c = 0; c < texts.size(); ++c) out += (c ? "," : "") + texts[c];
  }
  return out;
}

TEST(XlsxReader, CellsInAnyOrderGiveOneUsedRange) {
  testing::TempDir dir;
  // Inline strings keep the text inside the sheet, so the package needs no shared string part.
  auto cell = [](const char* ref, const char* text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  auto sheet = [](const std::string& rows) {
    return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
  };
  struct Case {
    const char* what;
    std::string xml;
    std::string expected;
  };
  // The first two cases hold the same cells in different order and must give the same result:
  // columns C to E make three, and the empty rows 3 and 4 do not appear. When A1 is given twice
  // the later text wins, even if the second comes in another row element with the same number.
  const Case cases[] = {
      {"in order from column C",
       sheet("<row r=\"2\">" + cell("C2", "a") + cell("E2", "b") + "</row><row r=\"5\">" +
             cell("D5", "c") + "</row>"),
       "3: a,,b|,c,"},
      {"a row before the one above it",
       sheet("<row r=\"5\">" + cell("D5", "c") + "</row><row r=\"2\">" + cell("C2", "a") +
             cell("E2", "b") + "</row>"),
       "3: a,,b|,c,"},
      {"cells of a row right to left",
       sheet("<row r=\"1\">" + cell("B1", "b") + cell("A1", "a") + "</row><row r=\"2\">" +
             cell("C2", "c") + "</row>"),
       "3: a,b,|,,c"},
      {"one place twice in a row",
       sheet("<row r=\"1\">" + cell("A1", "x") + cell("A1", "y") + "</row>"), "1: y"},
      {"one place twice, apart",
       sheet("<row r=\"1\">" + cell("A1", "x") + cell("B1", "b") + "</row><row r=\"1\">" +
             cell("A1", "y") + "</row>"),
       "2: y,b"},
      {"empty cells only", sheet("<row r=\"1\"><c r=\"A1\"/></row>"), "0:"},
  };
  for (const auto& c : cases) EXPECT_EQ(range_digest(package(dir, c.xml)), c.expected) << c.what;
}

TEST(XlsxReader, RefusesWhatItCannotReadSafely) {
  testing::TempDir dir;
  // Well over 1000 bytes unpacked, though a run of one letter compresses to very little. A check
  // of the packed size alone would let it pass.
  const std::string big = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                          std::string(4096, 'x') + "</t></is></c></row></sheetData></worksheet>";
  struct Case {
    std::string xml;
    size_t cap;
    std::string expected;
  };
  // XFD is the last column of an XLSX sheet and 1048576 its last row, so XFE1 and A1048577 each
  // lie one step outside. A number must be used up in full, which is why "1x" is refused and not
  // read as 1. Some rows and cells carry no reference at all, which is no error in itself.
  const Case cases[] = {
      {big, kMaxXlsxPartBytes, "ok 1"},
      // The cap holds while inflating: the part is refused, nothing is kept.
      {big, 1000, "Xlsx error: xl/worksheets/s.xml is larger than 1000 bytes uncompressed"},
      {"<worksheet><sheetData><row><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>",
       kMaxXlsxPartBytes, "Xlsx error: cell reference 'XFE1' is out of range"},
      {"<worksheet><sheetData><row><c r=\"A1048577\"><v>1</v></c></row></sheetData></worksheet>",
       kMaxXlsxPartBytes, "Xlsx error: cell reference 'A1048577' is out of range"},
      {"<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>",
       kMaxXlsxPartBytes, "Xlsx error: shared string index '0' is out of range"},
      {"<worksheet><sheetData><row><c><v>1x</v></c></row></sheetData></worksheet>",
       kMaxXlsxPartBytes, "Xlsx error: cell value '1x' is not a number"},
      {"<worksheet><sheetData><row><c><v>1</v></c>", kMaxXlsxPartBytes,
       "Xlsx error: malformed XML in xl/worksheets/s.xml"},
      // No entity is expanded from a document type, so a nested entity cannot multiply.
      {"<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData>"
       "</worksheet>",
       kMaxXlsxPartBytes, "ok 0"},
  };
  for (const auto& c : cases) {
    std::string got = sheet_error(package(dir, c.xml), c.cap);
    // Only the beginning is compared, so a message may go on with details, such as those of an XML
    // error, that the table does not pin down.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.xml.substr(0, 80);
  }
  // Starts with the signature of a zip entry but has no archive behind it, so a look at the first
  // bytes is not enough to accept a file.
  auto junk = open_xlsx_bytes(std::string("PK\x03\x04 not really a zip"));
  ASSERT_FALSE(junk);
  // `rfind` with position 0 matches only at the very start, which makes this a prefix check.
  EXPECT_EQ(junk.error().outermost().rfind("Xlsx error: ", 0), 0u);
}

}  // namespace
}  // namespace quillmar::spreadsheet
