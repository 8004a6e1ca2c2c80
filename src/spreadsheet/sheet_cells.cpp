/*
 * Gives cells their text form and reads workbook error texts back into error values. The two
 * directions use different spellings: NA is written as "#NA" but recognised from "#N/A", so the
 * output of cell_to_text for an error is not input for cell_error_from_text.
 */
#include "spreadsheet/sheet_cells.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quillmar::spreadsheet {

namespace {

// The shortest digits that read back as `v`, laid out without an exponent.
std::string float_text(double v) {
  // The finite test comes first and the limit keeps the value well within int64_t, so the cast is
  // defined.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
    return std::to_string(static_cast<int64_t>(v));  // -0.0 casts to 0
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(v);
  std::string_view sci(buf, static_cast<size_t>(end - buf));  // "-1.2345e+17"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes a minus sign but no plus, so a "+" is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // The point goes after digit number exponent + 1.
  int point = exponent + 1;
  // Three layouts: 1.5e-07 has point -6 and gives "0.00000015"; 1.2345e+17 has point 18 and five
  // digits, so 13 zeros follow; 1.25e+01 has point 2 and gives "12.5".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Both tables are indexed by CellError's numeric value, so their order must match the enumeration.
constexpr std::string_view kErrorNames[] = {"Div0", "NA",  "Name",  "Null",
                                            "Num",  "Ref", "Value", "GettingData"};
constexpr std::string_view kErrorTexts[] = {"#DIV/0!", "#N/A",  "#NAME?",  "#NULL!",
                                            "#NUM!",   "#REF!", "#VALUE!", "#GETTING_DATA"};

}  // namespace

std::string cell_to_text(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Empty:
      return "";
    case Cell::Kind::Int:
      return std::to_string(cell.integer);
    case Cell::Kind::Float:
    case Cell::Kind::Serial:
      return float_text(cell.number);
    case Cell::Kind::Text:
      return std::string(cell.text);
    case Cell::Kind::Bool:
      return cell.boolean ? "true" : "false";
    case Cell::Kind::Error:
      return "#" + std::string(kErrorNames[static_cast<size_t>(cell.error)]);
  }
  return "";
}

// The match is exact, letter case included.
std::optional<CellError> cell_error_from_text(std::string_view text) {
  for (size_t i = 0; i < std::size(kErrorTexts); ++i)
    if (text == kErrorTexts[i]) return static_cast<CellError>(i);
  return std::nullopt;
}

}  // namespace quillmar::spreadsheet
