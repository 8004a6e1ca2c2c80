#include "spreadsheet/xlsx_writer.h"

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/catalog_fs.h"
#include "platform/fd.h"
#include "platform/fd_io.h"
#include "platform/file_io.h"
#include "platform/temp_journal.h"

namespace quillmar::spreadsheet {

namespace {

constexpr std::string_view kLimitError =
    "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr std::string_view kLengthError = "String exceeds Excel's limit of 32,767 characters.";
constexpr size_t kMaxRows = LXW_ROW_MAX;
constexpr size_t kMaxCols = LXW_COL_MAX;
constexpr size_t kMaxChars = 32767;

// Pixel widths of space..tilde at the default 11-point font.
constexpr std::array<unsigned char, 95> kAsciiWidths = [] {
  std::array<unsigned char, 95> w{};
  w.fill(8);
  auto set = [&](std::string_view chars, unsigned char px) {
    for (char c : chars) w[static_cast<unsigned char>(c) - 0x20] = px;
  };
  set(" '", 3);
  set(",.:;`Iijl", 4);
  set("!()-[]{}Jfrt", 5);
  set("\"/\\Lcsz", 6);
  set("0123456789#$*+<=>?^_|~EFSTYZagkvxy", 7);
  set("AGDHUV", 9);
  set("&NOQ", 10);
  set("%w", 11);
  set("Mm", 12);
  set("@W", 13);
  return w;
}();

int line_pixel_width(std::string_view line) {
  int px = 0;
  for (unsigned char c : line) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of a wider character
    px += (c >= 0x20 && c <= 0x7E) ? kAsciiWidths[c - 0x20] : 8;
    if (px >= 1790) return 1790;
  }
  return px;
}

// Frees a workbook that was not saved. The library's free leaves the temporary file of a
// constant-memory sheet open (only the save closes it), so it is closed here first.
struct WorkbookFree {
  lxw_worksheet* sheet = nullptr;
  void operator()(lxw_workbook* wb) const {
    if (sheet && sheet->optimize_tmpfile) {
      std::fclose(sheet->optimize_tmpfile);
      sheet->optimize_tmpfile = nullptr;
    }
    lxw_workbook_free(wb);
  }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

// Checks what the writer's cell write would refuse, so the texts are exactly the writer's.
std::string_view cell_refusal(size_t row, size_t col, std::string_view text) {
  if (row >= kMaxRows || col >= kMaxCols) return kLimitError;
  if (text.size() > kMaxChars && code_point_count(text) > kMaxChars) return kLengthError;
  return {};
}

// A temporary name beside the file the target names (a link is followed), so the rename over
// it stays on one file system. A target that cannot be replaced is refused at the save.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  auto landing = platform::replacement_target(target);
  return platform::temp_path_in((landing ? *landing : target).parent_path());
}

Status save(WorkbookPtr workbook, const std::filesystem::path& temp,
            const std::filesystem::path& target) {
  // The writer reports only a generic creation error; creating the file ourselves first
  // gives the system's reason (missing folder, denied access).
  { platform::Fd probe(QTRY(platform::create_new_file(temp, 0666))); }
  lxw_error err = workbook_close(workbook.release());
  if (err != LXW_NO_ERROR) {
    platform::remove_file(temp);
    return fail(lxw_strerror(err));
  }
  // The library wrote and closed the file by name; it is reopened for the sync.
  Result<int> fd = platform::open_for_reading(temp);
  if (!fd) {
    platform::remove_file(temp);
    return fail(fd.error());
  }
  return platform::commit_replacing(*fd, temp, target);
}

}  // namespace

size_t code_point_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

int text_pixel_width(std::string_view text) {
  if (code_point_count(text) > 233) return 1790;
  int widest = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    widest = std::max(widest, line_pixel_width(line));
    start = end + 1;
  }
  return widest;
}

double column_width_for_pixels(int pixels) {
  double q = pixels + 7;
  double width = q < 12 ? q / 12 : (q - 5) / 7;
  return std::min(width, 255.0);
}

Status write_roster_workbook(const std::string& path, const std::vector<std::string>& header,
                             const std::vector<std::vector<std::string>>& rows) {
  std::filesystem::path target(path);
  const std::filesystem::path temp = temporary_name(target);

  // Each row goes to the library's unnamed temporary sheet file as soon as the next begins,
  // so the workbook is never held beside the rows; cells are written as inline strings. The
  // file under `temp` is made only at the save.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  WorkbookPtr workbook(workbook_new_opt(temp.c_str(), &options));
  if (!workbook)
    return fail(
        fmt::format("save xlsx {}: {}", path, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
  workbook.get_deleter().sheet = sheet;
  lxw_format* bold = workbook_add_format(workbook.get());
  if (!sheet || !bold)
    return fail(
        fmt::format("save xlsx {}: {}", path, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  format_set_bold(bold);

  std::map<size_t, int> widest;  // column -> widest counted cell in pixels
  auto count = [&](size_t col, std::string_view text) {
    int px = text_pixel_width(text);
    auto [it, fresh] = widest.emplace(col, px);
    if (!fresh) it->second = std::max(it->second, px);
  };

  for (size_t c = 0; c < header.size(); ++c) {
    const std::string& text = header[c];
    if (auto why = cell_refusal(0, c, text); !why.empty())
      return fail(fmt::format("xlsx header col {}: {}", c, why));
    auto col = static_cast<lxw_col_t>(c);
    lxw_error err = text.empty() ? worksheet_write_blank(sheet, 0, col, bold)
                                 : worksheet_write_string(sheet, 0, col, text.c_str(), bold);
    if (err != LXW_NO_ERROR)
      return fail(fmt::format("xlsx header col {}: {}", c, lxw_strerror(err)));
    if (!text.empty()) count(c, text);
  }

  size_t first_row = header.empty() ? 0 : 1;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& text = rows[r][c];
      if (text.empty()) continue;  // an empty data text is no cell at all
      size_t sheet_row = first_row + r;
      if (auto why = cell_refusal(sheet_row, c, text); !why.empty())
        return fail(fmt::format("xlsx row {} col {}: {}", r, c, why));
      lxw_error err = worksheet_write_string(sheet, static_cast<lxw_row_t>(sheet_row),
                                             static_cast<lxw_col_t>(c), text.c_str(), nullptr);
      if (err != LXW_NO_ERROR)
        return fail(fmt::format("xlsx row {} col {}: {}", r, c, lxw_strerror(err)));
      count(c, text);
    }
  }

  for (auto [col, px] : widest) {
    auto c = static_cast<lxw_col_t>(col);
    worksheet_set_column(sheet, c, c, column_width_for_pixels(px), nullptr);
  }

  if (auto saved = save(std::move(workbook), temp, target); !saved)
    return fail(fmt::format("save xlsx {}: {}", path, saved.error().outermost()));
  return {};
}

std::string open_xlsx_error(std::string_view path, std::string_view error) {
  return fmt::format("open xlsx {}: {}", path, error);
}

std::string read_sheet_error(std::string_view sheet, std::string_view error) {
  return fmt::format("read sheet '{}': {}", sheet, error);
}

std::string read_text_error(std::string_view path, std::string_view error) {
  return fmt::format("read {}: {}", path, error);
}

}  // namespace quillmar::spreadsheet
