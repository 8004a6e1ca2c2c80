// XLS (BIFF) workbooks through freexl. freexl hands dates and times out as ISO texts; they are
// turned back into the serial numbers the file stores, in the workbook's own epoch.

#include <fcntl.h>
#include <freexl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/file_io.h"
#include "spreadsheet/workbook_reader.h"

namespace quillmar::spreadsheet {

namespace {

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
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The serial day of a date: days since 1904-01-01, or in the 1900 system days counted from
// 1900-01-01 as 1 with the nonexistent 1900-02-29 as 60.
double serial_day(int y, int m, int d, bool epoch_1904) {
  int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  if (epoch_1904) return static_cast<double>(days - days_from_civil(1904, 1, 1));
  int64_t serial = days - days_from_civil(1899, 12, 30);
  if (serial < 61) --serial;
  return static_cast<double>(serial);
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as a serial number.
std::optional<double> serial_of(int type, const char* text, bool epoch_1904) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  double day = 0;
  if (type == FREEXL_CELL_DATE || type == FREEXL_CELL_DATETIME) {
    if (std::sscanf(text, "%d-%d-%d", &y, &mo, &d) != 3 || mo < 1 || mo > 12 || d < 1 || d > 31)
      return std::nullopt;
    day = serial_day(y, mo, d, epoch_1904);
    if (type == FREEXL_CELL_DATE) return day;
    if (std::sscanf(text, "%*d-%*d-%*d %d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
  } else if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) {
    return std::nullopt;
  }
  return day + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

class XlsWorkbook final : public Workbook {
 public:
  ~XlsWorkbook() override {
    if (handle_) freexl_close(handle_);
  }

  Status open(const std::string& path) {
    // Told apart first, so that a missing or unreadable file reports the system's reason.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("I/O error: " + platform::os_error_text(errno));
    ::close(fd);
    if (int rc = freexl_open(path.c_str(), &handle_); rc != FREEXL_OK) {
      handle_ = nullptr;
      return xls_fail(rc);
    }
    unsigned int count = 0, mode = 0;
    if (int rc = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count); rc != FREEXL_OK)
      return xls_fail(rc);
    if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK)
      epoch_1904_ = mode == FREEXL_BIFF_DATEMODE_1904;
    for (unsigned short i = 0; i < count; ++i) {
      const char* name = nullptr;
      if (int rc = freexl_get_worksheet_name(handle_, i, &name); rc != FREEXL_OK)
        return xls_fail(rc);
      names_.push_back(name ? name : "");
    }
    return {};
  }

  Result<SheetCells> read_sheet(size_t index) override {
    if (index >= names_.size()) return xls_fail(FREEXL_BIFF_ILLEGAL_SHEET_INDEX);
    if (int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
        rc != FREEXL_OK)
      return xls_fail(rc);
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(handle_, &rows, &cols); rc != FREEXL_OK)
      return xls_fail(rc);
    std::vector<CellAt> cells;
    SheetTextBudget budget;
    // Cells of one shared string get the same text pointer; it is held once for all of them.
    std::unordered_map<const char*, std::shared_ptr<const std::string>> shared;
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
            if (v.value.text_value && *v.value.text_value) {
              cell.kind = Cell::Kind::Text;
              cell.text = v.value.text_value;
            }
            break;
          case FREEXL_CELL_SST_TEXT:
            if (v.value.text_value && *v.value.text_value) {
              cell.kind = Cell::Kind::Text;
              auto& held = shared[v.value.text_value];
              if (!held) held = std::make_shared<const std::string>(v.value.text_value);
              cell.shared_text = held;
            }
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (!v.value.text_value) break;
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
        if (!budget.take(cell)) return fail("Xls error: " + budget.refusal());
        if (cell.kind != Cell::Kind::Empty) cells.push_back({r, c, std::move(cell)});
      }
    }
    return used_range(std::move(cells));
  }

 private:
  const void* handle_ = nullptr;
  bool epoch_1904_ = false;
};

// The XLS library parses a complex binary format in C, and crafted files make it read out of
// bounds. So each file is first read whole, every sheet, in a child process: a file that makes
// the child fault (or hang) is refused without ever being parsed here. A child that ends
// normally, whatever its answer, means the same read here does not fault; failures are then
// reported by the read here.
Status read_whole_in_child(const std::string& path) {
  const pid_t child = ::fork();
  if (child < 0) return fail("Xls error: " + platform::os_error_text(errno));
  // Exit codes of their own, so that a sanitizer's or the runtime's exit is no clean end.
  constexpr int kRead = 0, kRefused = 70;
  if (child == 0) {
    ::alarm(60);
    // Whatever a fault makes the library print is no message of this program.
    if (int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null_fd >= 0) ::dup2(null_fd, 2);
    XlsWorkbook book;
    if (!book.open(path)) ::_exit(kRefused);
    for (size_t i = 0; i < book.sheet_names().size(); ++i)
      if (!book.read_sheet(i)) ::_exit(kRefused);
    ::_exit(kRead);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail("Xls error: " + platform::os_error_text(errno));
  }
  if (WIFEXITED(status) && (WEXITSTATUS(status) == kRead || WEXITSTATUS(status) == kRefused))
    return {};
  return fail("Xls error: corrupted file");
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls_file(const std::string& path) {
  QTRY_VOID(read_whole_in_child(path));
  auto book = std::make_unique<XlsWorkbook>();
  QTRY_VOID(book->open(path));
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quillmar::spreadsheet
