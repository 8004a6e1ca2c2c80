// How a sheet's cells are packed: each cell is its sheet column (a varint), a tag byte (the
// kind in the low three bits, then whether the text is shared, then the boolean or the error
// value), and what the kind needs: eight bytes of integer or number, a varint length and the
// text's bytes, or a shared string's number as a varint.

#include <algorithm>
#include <cstring>

#include "spreadsheet/sheet_cells.h"

namespace quillmar::spreadsheet {

namespace {

// Three bits hold the seven kinds, 0 to 6, and the four bits from kValueShift up hold a boolean or
// one of the eight error values. Error Ref, for instance, is kind 5 with value 5, giving the tag
// 0x55. A new kind or error value has to fit these widths.
constexpr uint8_t kKindBits = 0x07;
constexpr uint8_t kSharedBit = 0x08;
constexpr int kValueShift = 4;

// Writes seven bits a byte, lowest first, with the high bit set on each byte but the last. 300
// becomes AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 is 2. Zero still takes one byte.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// `at` must stand on the first byte of a varint and is left just past its last.
uint64_t get_varint(const std::string& in, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(in[at++]);
    v |= uint64_t(byte & 0x7F) << shift;
    if (byte < 0x80) return v;
  }
}

// Copies the value's bytes as they lie in memory, so get_raw must read with the same type.
template <typename T>
void put_raw(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Goes through memcpy because values follow varints of varying length and so may start at an
// unaligned offset.
template <typename T>
T get_raw(const std::string& in, size_t& at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

// Writes one cell in the layout that SheetCells::decode reads, so the two must change together.
// Shared string 300 in column 2 becomes 02 0B AC 02: the column, kind 3 with the shared bit 8,
// then the number. The column is the sheet's own, since the first used column is not known until
// the end.
void pack(std::string& out, uint32_t col, const Cell& cell) {
  put_varint(out, col);
  auto tag = static_cast<uint8_t>(cell.kind);
  if (cell.kind == Cell::Kind::Bool) tag |= uint8_t(cell.boolean) << kValueShift;
  if (cell.kind == Cell::Kind::Error) tag |= static_cast<uint8_t>(cell.error) << kValueShift;
  const bool shared = cell.kind == Cell::Kind::Text && cell.shared != Cell::kNotShared;
  if (shared) tag |= kSharedBit;
  out += static_cast<char>(tag);
  switch (cell.kind) {
    case Cell::Kind::Int:
      put_raw(out, cell.integer);
      break;
    case Cell::Kind::Float:
    case Cell::Kind::Serial:
      put_raw(out, cell.number);
      break;
    case Cell::Kind::Text:
      if (shared) {
        put_varint(out, cell.shared);
      } else {
        put_varint(out, cell.text.size());
        out += cell.text;
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Stores just the end offset, as each string starts where the one before ends: "ab" then "cde"
// give ends 2 and 5 and numbers 0 and 1. Equal texts are not merged, so numbers follow the order
// of the calls.
uint32_t SharedStrings::add(std::string_view text) {
  bytes_ += text;
  ends_.push_back(bytes_.size());
  return static_cast<uint32_t>(ends_.size() - 1);
}

// The text of an unshared cell is a view into packed_, so it must not be used after the builder
// has changed that buffer.
Cell SheetCells::decode(size_t& at, uint32_t& col) const {
  col = static_cast<uint32_t>(get_varint(packed_, at));
  const auto tag = static_cast<uint8_t>(packed_[at++]);
  Cell cell;
  cell.kind = static_cast<Cell::Kind>(tag & kKindBits);
  switch (cell.kind) {
    case Cell::Kind::Int:
      cell.integer = get_raw<int64_t>(packed_, at);
      break;
    case Cell::Kind::Float:
    case Cell::Kind::Serial:
      cell.number = get_raw<double>(packed_, at);
      break;
    case Cell::Kind::Bool:
      cell.boolean = (tag >> kValueShift) != 0;
      break;
    case Cell::Kind::Error:
      cell.error = static_cast<CellError>(tag >> kValueShift);
      break;
    case Cell::Kind::Text:
      if (tag & kSharedBit) {
        cell.shared = static_cast<uint32_t>(get_varint(packed_, at));
        cell.text = (*shared_)[cell.shared];
      } else {
        const auto size = static_cast<size_t>(get_varint(packed_, at));
        cell.text = std::string_view(packed_).substr(at, size);
        at += size;
      }
      break;
    case Cell::Kind::Empty:
      break;
  }
  return cell;
}

std::vector<std::string> SheetCells::row_texts(size_t r, size_t count) const {
  std::vector<std::string> out(count);
  size_t at = row_starts_[r];
  const size_t end = r + 1 < row_starts_.size() ? row_starts_[r + 1] : packed_.size();
  while (at < end) {
    uint32_t col = 0;
    Cell cell = decode(at, col);
    col -= first_col_;
    // Cells ascend by column, so nothing after this one can fall within `count`.
    if (col >= count) break;
    out[col] = cell_to_text(cell);
  }
  return out;
}

SheetBuilder::SheetBuilder(std::shared_ptr<const SharedStrings> shared) {
  sheet_.shared_ = std::move(shared);
}

// Keeps row_starts_ in step while cells ascend. The first cell that goes backwards switches the
// builder to gathering for good; from then on a cell is just noted in gathered_ and finish() does
// the ordering.
void SheetBuilder::place(uint32_t row, uint32_t col) {
  std::string& packed = sheet_.packed_;
  if (ordered_ && !row_numbers_.empty()) {
    if (row < row_ || (row == row_ && col < col_)) {
      gather_so_far();
    } else if (row == row_ && col == col_) {
      // Of several cells at one place the last one stands.
      size_t at = last_at_;
      uint32_t ignored = 0;
      // The replaced cell's text has to leave the count before its bytes are cut off, since its
      // length is read from them. The row's start and last_at_ still hold, as the new cell goes to
      // the same offset.
      sheet_.text_bytes_ -= sheet_.decode(at, ignored).text.size();
      packed.resize(last_at_);
      return;
    }
  }
  if (!ordered_) {
    gathered_.push_back({row, col, packed.size()});
    return;
  }
  if (row_numbers_.empty() || row != row_) {
    sheet_.row_starts_.push_back(packed.size());
    row_numbers_.push_back(row);
  }
  row_ = row;
  col_ = col;
  last_at_ = packed.size();
}

void SheetBuilder::add(uint32_t row, uint32_t col, const Cell& cell) {
  // An empty cell is dropped before it gets a place, so it neither widens the used range nor
  // erases an earlier value there.
  if (cell.kind == Cell::Kind::Empty) return;
  // place() must run before pack(), because it records the buffer's current end as the cell's
  // offset.
  place(row, col);
  pack(sheet_.packed_, col, cell);
  sheet_.text_bytes_ += cell.text.size();
  first_col_ = std::min(first_col_, col);
  last_col_ = std::max(last_col_, col);
}

// Walks the rows packed so far and lists every cell with its row, column and offset, in the order
// they came. The bytes stay where they are; the row tables are emptied for finish() to rebuild.
void SheetBuilder::gather_so_far() {
  ordered_ = false;
  const auto& starts = sheet_.row_starts_;
  for (size_t r = 0; r < starts.size(); ++r) {
    size_t at = starts[r];
    const size_t end = r + 1 < starts.size() ? starts[r + 1] : sheet_.packed_.size();
    while (at < end) {
      const size_t cell_at = at;
      uint32_t col = 0;
      sheet_.decode(at, col);
      gathered_.push_back({row_numbers_[r], col, cell_at});
    }
  }
  sheet_.row_starts_.clear();
  row_numbers_.clear();
}

SheetCells SheetBuilder::finish() && {
  if (!ordered_) {
    // The sort must be stable: cells at one place keep their order of arrival, and so the last of
    // each run is the latest.
    std::stable_sort(gathered_.begin(), gathered_.end(), [](const Placed& a, const Placed& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    std::string sorted;
    sorted.reserve(sheet_.packed_.size());
    // Counted afresh, as the running total includes cells that are skipped as replaced.
    sheet_.text_bytes_ = 0;
    for (size_t i = 0; i < gathered_.size(); ++i) {
      const Placed& p = gathered_[i];
      // Of several cells at one place the last one read stands.
      if (i + 1 < gathered_.size() && gathered_[i + 1].row == p.row &&
          gathered_[i + 1].col == p.col)
        continue;
      // row_ still holds a row from the adding phase, so the first cell is recognised by the empty
      // table instead.
      if (sheet_.row_starts_.empty() || p.row != row_) {
        sheet_.row_starts_.push_back(sorted.size());
        row_ = p.row;
      }
      // Decoding serves to find where the cell ends; its bytes are then copied unchanged.
      size_t end = p.at;
      uint32_t col = 0;
      sheet_.text_bytes_ += sheet_.decode(end, col).text.size();
      sorted.append(sheet_.packed_, p.at, end - p.at);
    }
    sheet_.packed_ = std::move(sorted);
    gathered_ = {};
  }
  // Without cells first_col_ is still UINT32_MAX, so the width below would be meaningless.
  if (sheet_.row_starts_.empty()) return SheetCells{};
  sheet_.first_col_ = first_col_;
  // Used columns 3 to 7 give a width of 5.
  sheet_.width_ = last_col_ - first_col_ + 1;
  return std::move(sheet_);
}

}  // namespace quillmar::spreadsheet
