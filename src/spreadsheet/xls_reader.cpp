// XLS (BIFF) workbooks through freexl. freexl hands dates and times out as ISO texts; they are
// turned back into the serial numbers the file stores, in the workbook's own epoch.

#include <freexl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/child_pipe.h"
#include "platform/file_io.h"
#include "spreadsheet/workbook_reader.h"

namespace quillmar::spreadsheet {

namespace {

// Turns a freexl code into the text callers see. A code without a case keeps "unreadable
// workbook", so an unfamiliar one still gives a message.
tl::unexpected<Error> xls_fail(int code) {
  const char* text = "unreadable workbook";
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      text = "file not found";
      break;
    case FREEXL_INSUFFICIENT_MEMORY:
      text = "out of memory";
      break;
    case FREEXL_INVALID_CFBF_HEADER:
      text = "not a compound document (invalid header)";
      break;
    case FREEXL_CFBF_READ_ERROR:
      text = "read error";
      break;
    case FREEXL_CFBF_SEEK_ERROR:
      text = "seek error";
      break;
    case FREEXL_CFBF_INVALID_SIGNATURE:
      text = "not a compound document (invalid signature)";
      break;
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
      text = "invalid sector size";
      break;
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
      text = "empty allocation chain";
      break;
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      text = "invalid allocation entry";
      break;
    case FREEXL_BIFF_INVALID_BOF:
      text = "invalid BOF record";
      break;
    case FREEXL_BIFF_INVALID_SST:
      text = "invalid shared string table";
      break;
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      text = "shared string index out of range";
      break;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      text = "no workbook stream";
      break;
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
      text = "sheet index out of range";
      break;
    case FREEXL_INVALID_CHARACTER:
      text = "invalid character";
      break;
    case FREEXL_UNSUPPORTED_CHARSET:
      text = "unsupported character set";
      break;
    case FREEXL_ILLEGAL_CELL_ROW_COL:
      text = "cell outside the sheet";
      break;
    case FREEXL_ILLEGAL_RK_VALUE:
      text = "invalid number record";
      break;
    case FREEXL_INVALID_MINI_STREAM:
      text = "invalid mini stream";
      break;
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY:
      text = "invalid mini allocation entry";
      break;
    case FREEXL_CRAFTED_FILE:
      text = "corrupted file";
      break;
    default:
      break;
  }
  return fail("Xls error: " + std::string(text));
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so January and February belong to the year before and a
  // leap day falls at the very end of a year.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are moved down by 399 first: year -1
  // gives era -1 and a yoe of 399, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year, from 0: March 1 gives 0 and January 1 gives (153 * 10 + 2) /
  // 5 = 306. The -3 wraps in unsigned arithmetic, and adding m brings the sum back into range.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doe 135080, so 4 * 146097 + 135080 - 719468
  // gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The serial day of a date: days since 1904-01-01, or in the 1900 system days counted from
// 1900-01-01 as 1 with the nonexistent 1900-02-29 as 60.
double serial_day(int y, int m, int d, bool epoch_1904) {
  int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  if (epoch_1904) return static_cast<double>(days - days_from_civil(1904, 1, 1));
  // Counting from 1899-12-30 gives the stored serial from 1900-03-01 on, which is 61.
  int64_t serial = days - days_from_civil(1899, 12, 30);
  // Earlier dates move down by one so that 60 stays unused: 1900-02-28 goes from 60 to 59, and
  // 1900-01-01 from 2 to 1.
  if (serial < 61) --serial;
  return static_cast<double>(serial);
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as a serial number.
std::optional<double> serial_of(int type, const char* text, bool epoch_1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double day = 0;
  if (type == FREEXL_CELL_DATE || type == FREEXL_CELL_DATETIME) {
    // days_from_civil does not check its input, so the month and day are bounded here. For a text
    // that does not parse, nullopt makes read_sheet keep the text itself.
    if (std::sscanf(text, "%d-%d-%d", &y, &mo, &d) != 3 || mo < 1 || mo > 12 || d < 1 || d > 31)
      return std::nullopt;
    day = serial_day(y, mo, d, epoch_1904);
    if (type == FREEXL_CELL_DATE) return day;
    // The date fields are skipped with %*d, which sscanf leaves out of its count, so a result of 3
    // means the whole time was read.
    if (std::sscanf(text, "%*d-%*d-%*d %d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
  } else if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) {
    return std::nullopt;
  }
  // A time without a date leaves day at 0: "06:30:00" gives 23400 / 86400, about 0.2708. With a
  // date, the same fraction is added to the serial day.
  return day + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

// Reads the file directly through freexl. Only answer_in_child creates one, so it lives in the
// child process. open must succeed before read_sheet, which relies on the handle, the epoch and
// the names set there.
class XlsWorkbook final : public Workbook {
 public:
  ~XlsWorkbook() override {
    if (handle_) freexl_close(handle_);
  }

  Status open(const std::string& path) {
    // Told apart first, so that a missing or unreadable file reports the system's reason.
    if (auto readable = platform::check_readable(path); !readable)
      return fail("I/O error: " + readable.error().root());
    if (int rc = freexl_open(path.c_str(), &handle_); rc != FREEXL_OK) {
      // Cleared so that the destructor does not close a handle after a failed open.
      handle_ = nullptr;
      return xls_fail(rc);
    }
    unsigned int count = 0, mode = 0;
    if (int rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count); rc != FREEXL_OK)
      return xls_fail(rc);
    // A workbook whose date mode cannot be read still opens; its dates are then counted in the
    // 1900 system.
    if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK)
      epoch_1904_ = mode == FREEXL_BIFF_DATEMODE_1904;
    for (unsigned short i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (int rc = freexl_get_worksheet_name(handle_, i, &name); rc != FREEXL_OK)
        return xls_fail(rc);
      // A sheet without a name still takes a place, so that positions in names_ keep matching
      // freexl's sheet indexes.
      names_.push_back(name ? name : "");
    }
    return {};
  }

  Result<SheetCells> read_sheet(size_t index) override {
    if (index >= names_.size()) return xls_fail(FREEXL_BIFF_ILLEGAL_SHEET_INDEX);
    // freexl keeps one active sheet per handle, and the dimension and cell calls below refer to
    // it, so the selection has to come first.
    if (int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
        rc != FREEXL_OK)
      return xls_fail(rc);
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(handle_, &rows, &cols); rc != FREEXL_OK)
      return xls_fail(rc);
    auto shared = std::make_shared<SharedStrings>();
    SheetBuilder cells(shared);
    SheetTextBudget budget;
    // Cells of one shared string get the same text pointer; it is held once for all of them.
    std::unordered_map<const char*, uint32_t> numbers;
    // Walks the full rectangle of the dimensions, so blank positions also reach cells.add, as
    // default cells.
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (int rc = freexl_get_cell_value(handle_, r, c, &v); rc != FREEXL_OK) return xls_fail(rc);
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell.kind = Cell::Kind::Int;
            cell.integer = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = Cell::Kind::Float;
            cell.number = v.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
            // Null or empty text leaves the default cell instead of making a Text cell with
            // nothing in it.
            if (v.value.text_value && *v.value.text_value) {
              cell.kind = Cell::Kind::Text;
              cell.text = v.value.text_value;
            }
            break;
          case FREEXL_CELL_SST_TEXT:
            if (v.value.text_value && *v.value.text_value) {
              cell.kind = Cell::Kind::Text;
              // The key is the pointer, not the characters. The first cell with a pointer adds the
              // string to the table; later ones only look its number up.
              auto [it, fresh] = numbers.try_emplace(v.value.text_value, 0);
              if (fresh) it->second = shared->add(v.value.text_value);
              cell.shared = it->second;
              cell.text = (*shared)[cell.shared];
            }
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (!v.value.text_value) break;
            // A date text that serial_of cannot parse is kept as text, so the cell's content is
            // not lost.
            if (auto serial = serial_of(v.type, v.value.text_value, epoch_1904_)) {
              cell.kind = Cell::Kind::Serial;
              cell.number = *serial;
            } else {
              cell.kind = Cell::Kind::Text;
              cell.text = v.value.text_value;
            }
            break;
          default:
            break;
        }
        // Shared text counts in full for each cell that names it: a string of 1,000 bytes in
        // 300,000 cells counts as 300,000,000 bytes, above the cap of 268,435,456.
        if (!budget.take(cell)) return fail("Xls error: " + budget.refusal());
        cells.add(r, c, cell);
      }
    }
    return std::move(cells).finish();
  }

 private:
  // Null until open succeeds; owned by this object and closed in the destructor.
  const void* handle_ = nullptr;
  // Set once in open and passed to serial_of for each date or time cell.
  bool epoch_1904_ = false;
};

// The XLS library parses a complex binary format in C, and crafted files make it read out of
// bounds. So it only ever runs in a child process: the child opens the file, reads what is
// asked and sends the outcome back through a pipe. A child that faults, hangs or sends
// something malformed makes the file refused; nothing of the library runs in this process.
class WireOut {
 public:
  explicit WireOut(int fd) : fd_(fd) {}
  // Sent in the machine's own byte order, which works because both ends of the pipe run the same
  // program on the same machine.
  void u32(uint32_t v) { raw(&v, sizeof v); }
  // The length goes first and no terminator follows, so a text may itself hold zero bytes.
  // WireIn::text reads the same layout.
  void text(std::string_view t) {
    u32(static_cast<uint32_t>(t.size()));
    raw(t.data(), t.size());
  }
  void raw(const void* data, size_t size) {
    buffer_.append(static_cast<const char*>(data), size);
    // Small pieces gather until 65,536 bytes are held. What stays below that leaves only with an
    // explicit flush, so the child must call flush after its last write.
    if (buffer_.size() >= (size_t(1) << 16)) flush();
  }
  bool flush() {
    if (!platform::write_all(fd_, buffer_.data(), buffer_.size())) return false;
    // Emptied only after the write has succeeded.
    buffer_.clear();
    return true;
  }

 private:
  int fd_;
  std::string buffer_;
};

// Reads back what WireOut wrote, in the same order. A read that would pass the end returns false,
// and the callers then refuse the whole answer.
class WireIn {
 public:
  explicit WireIn(std::string bytes) : bytes_(std::move(bytes)) {}
  bool u32(uint32_t& v) { return raw(&v, sizeof v); }
  bool text(std::string& t) {
    uint32_t size = 0;
    // at_ never passes the size, so the subtraction cannot wrap. The length is compared before the
    // assignment, so a false length of four billion fails here and allocates nothing.
    if (!u32(size) || size > bytes_.size() - at_) return false;
    t.assign(bytes_, at_, size);
    at_ += size;
    return true;
  }
  bool raw(void* out, size_t size) {
    if (size > bytes_.size() - at_) return false;
    std::memcpy(out, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// The first number of an answer: kAnswered is followed by the data, kFailed by one message text.
constexpr uint32_t kAnswered = 0, kFailed = 1;

}  // namespace
}  // namespace quillmar::spreadsheet

// Present only in sanitizer builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace quillmar::spreadsheet {
namespace {

// Sheet index kNamesOnly asks for the sheet names; any other for that sheet's cells.
constexpr size_t kNamesOnly = size_t(-1);

// Writes one complete answer. Names go as a count and the texts; a sheet goes as its width, the
// shared strings, the row count, and for each row a cell count and the cells. IsolatedXlsWorkbook
// reads in exactly this order, so both sides must change together.
void answer_in_child(const std::string& path, size_t sheet, WireOut& out) {
  XlsWorkbook book;
  if (auto opened = book.open(path); !opened) {
    out.u32(kFailed);
    // The message already begins with its kind of failure, so ask_child passes it on without
    // adding a prefix.
    out.text(opened.error().outermost());
    return;
  }
  if (sheet == kNamesOnly) {
    out.u32(kAnswered);
    out.u32(static_cast<uint32_t>(book.sheet_names().size()));
    for (const auto& name : book.sheet_names()) out.text(name);
    return;
  }
  // The sheet is read to its end before anything is sent, so a failure halfway can still be
  // answered with kFailed.
  auto cells = book.read_sheet(sheet);
  if (!cells) {
    out.u32(kFailed);
    out.text(cells.error().outermost());
    return;
  }
  // Shared strings go once, cells name them by number.
  std::vector<std::string_view> shared;
  // Maps a string's number in the sheet to the number it is sent under.
  std::unordered_map<uint32_t, uint32_t> numbers;
  for (size_t r = 0; r < cells->row_count(); ++r)
    cells->for_each_cell(r, [&](uint32_t, const Cell& cell) {
      // The size is taken before the push, so it equals the position the string is about to get:
      // cells naming 7, 3 and 7 send two strings, 7 as number 0 and 3 as number 1.
      if (cell.shared != Cell::kNotShared && numbers.emplace(cell.shared, shared.size()).second)
        shared.push_back(cell.text);
    });
  out.u32(kAnswered);
  out.u32(cells->width());
  out.u32(static_cast<uint32_t>(shared.size()));
  for (auto text : shared) out.text(text);
  out.u32(static_cast<uint32_t>(cells->row_count()));
  for (size_t r = 0; r < cells->row_count(); ++r) {
    // The reader needs the count ahead of the cells, so each row is walked once to count and once
    // to send.
    uint32_t count = 0;
    cells->for_each_cell(r, [&](uint32_t, const Cell&) { ++count; });
    out.u32(count);
    cells->for_each_cell(r, [&](uint32_t col, const Cell& cell) {
      out.u32(col);
      // The fields go out one by one rather than as a whole Cell, whose text would mean nothing in
      // another process.
      const uint8_t fixed[3] = {static_cast<uint8_t>(cell.kind), uint8_t(cell.boolean),
                                static_cast<uint8_t>(cell.error)};
      out.raw(fixed, sizeof fixed);
      out.raw(&cell.integer, sizeof cell.integer);
      out.raw(&cell.number, sizeof cell.number);
      const bool is_shared = cell.shared != Cell::kNotShared;
      // 0 marks a cell whose own text follows; a shared number goes out one higher. The cells
      // naming 7, 3 and 7 above send 1, 2 and 1.
      out.u32(is_shared ? numbers[cell.shared] + 1 : 0);
      if (!is_shared) out.text(cell.text);
    });
  }
}

// What the child sent, once it ended; a child that did not end well is a corrupted file.
Result<WireIn> ask_child(const std::string& path, size_t sheet) {
  auto corrupted = [] { return fail("Xls error: corrupted file"); };
  // An exit code of its own, so that a sanitizer's or the runtime's exit is no clean end.
  constexpr int kSent = 70;
  // The child's answer is the cells' text and little more; beyond twice the cap it is broken.
  constexpr size_t kMaxAnswerBytes = 2 * kMaxSheetTextBytes + (size_t(64) << 20);
  // With the sheet cap at 256 MiB, the answer may reach 2 * 256 + 64 = 576 MiB.
  auto answer = platform::answer_from_child(
      [&](int fd) {
        // A sanitizer build (the fuzz targets) must not report the child's fault as its own.
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
        WireOut out(fd);
        answer_in_child(path, sheet, out);
        // Sends what is still buffered. If that fails, the exit code of 1 makes the parent refuse
        // the answer.
        return out.flush() ? kSent : 1;
      },
      60, kMaxAnswerBytes);
  if (!answer) return fail("Xls error: " + answer.error().root());
  // Decided before a byte is parsed, so an answer that was cut off or came from a faulting child
  // is refused even if its bytes look complete.
  if (answer->over_cap || answer->exit_code != kSent) return corrupted();
  WireIn in(std::move(answer->bytes));
  uint32_t outcome = 0;
  if (!in.u32(outcome)) return corrupted();
  if (outcome == kFailed) {
    std::string message;
    if (!in.text(message)) return corrupted();
    return fail(message);
  }
  if (outcome != kAnswered) return corrupted();
  // The outcome number is already consumed, so the caller's first read gets the data behind it.
  return in;
}

// The workbook that callers receive. It keeps only the path and the names, so each read_sheet
// starts a new child that opens the file again.
class IsolatedXlsWorkbook final : public Workbook {
 public:
  explicit IsolatedXlsWorkbook(std::string path) : path_(std::move(path)) {}

  // Has to run before read_sheet, since it fills the names that sheet indexes are checked against.
  Status open() {
    auto in = QTRY(ask_child(path_, kNamesOnly));
    uint32_t count = 0;
    if (!in.u32(count)) return fail("Xls error: corrupted file");
    // No room is set aside for the count: a false one merely runs the loop until a read passes the
    // end and fails.
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (!in.text(name)) return fail("Xls error: corrupted file");
      names_.push_back(std::move(name));
    }
    return {};
  }

  Result<SheetCells> read_sheet(size_t index) override {
    if (index >= names_.size()) return xls_fail(FREEXL_BIFF_ILLEGAL_SHEET_INDEX);
    auto in = QTRY(ask_child(path_, index));
    auto corrupted = [] { return fail("Xls error: corrupted file"); };
    uint32_t width = 0, shared_count = 0, row_count = 0;
    if (!in.u32(width) || !in.u32(shared_count)) return corrupted();
    auto shared = std::make_shared<SharedStrings>();
    for (uint32_t i = 0; i < shared_count; ++i) {
      std::string text;
      if (!in.text(text)) return corrupted();
      // Cells name strings by position, so the strings must be added in the order they arrive.
      shared->add(text);
    }
    if (!in.u32(row_count)) return corrupted();
    SheetBuilder out(shared);
    SheetTextBudget budget;
    std::string text;
    for (uint32_t r = 0; r < row_count; ++r) {
      uint32_t cell_count = 0;
      if (!in.u32(cell_count)) return corrupted();
      for (uint32_t c = 0; c < cell_count; ++c) {
        uint32_t col = 0, shared_number = 0;
        uint8_t fixed[3];
        Cell cell;
        if (!in.u32(col) || !in.raw(fixed, sizeof fixed) ||
            !in.raw(&cell.integer, sizeof cell.integer) ||
            !in.raw(&cell.number, sizeof cell.number) || !in.u32(shared_number))
          return corrupted();
        // Tested before the casts below, so that no byte outside the enums becomes a kind or an
        // error. shared_number may equal the table's size because it is one above the index: with
        // two strings, 0, 1 and 2 pass and 3 is refused.
        if (fixed[0] > uint8_t(Cell::Kind::Serial) || fixed[2] > uint8_t(CellError::GettingData) ||
            col >= width || shared_number > shared->size())
          return corrupted();
        cell.kind = static_cast<Cell::Kind>(fixed[0]);
        cell.boolean = fixed[1] != 0;
        cell.error = static_cast<CellError>(fixed[2]);
        if (shared_number > 0) {
          cell.shared = shared_number - 1;
          cell.text = (*shared)[cell.shared];
        } else if (in.text(text)) {
          // The next cell overwrites this string, so the cell has to reach out.add before another
          // text is read.
          cell.text = text;
        } else {
          return corrupted();
        }
        // The child applied the same budget, but its answer is checked here rather than assumed to
        // keep to it.
        if (!budget.take(cell)) return fail("Xls error: " + budget.refusal());
        out.add(r, col, cell);
      }
    }
    return std::move(out).finish();
  }

 private:
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls_file(const std::string& path) {
  // Told apart first, so that a missing or unreadable file reports the system's reason.
  if (auto readable = platform::check_readable(path); !readable)
    return fail("I/O error: " + readable.error().root());
  auto book = std::make_unique<IsolatedXlsWorkbook>(path);
  // On failure the book is destroyed and only the error is returned, so a caller never holds a
  // workbook without its names.
  QTRY_VOID(book->open());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quillmar::spreadsheet
