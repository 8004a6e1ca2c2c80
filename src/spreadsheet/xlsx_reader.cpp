// XLSX packages: a zip archive read with libzip, its XML parts streamed through libxml2's
// xmlTextReader straight out of the inflating entry, so no part is held whole in memory.

#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/fd.h"
#include "platform/file_io.h"
#include "spreadsheet/workbook_reader.h"

namespace quillmar::spreadsheet {

namespace {

// The sheet limits of the XLSX format; column 16384 is XFD. Row numbers and cell references beyond
// them are refused.
constexpr uint32_t kMaxRows = 1048576;
constexpr uint32_t kMaxCols = 16384;

tl::unexpected<Error> xlsx_fail(const std::string& detail) {
  return fail("Xlsx error: " + detail);
}

// One zip entry as libxml2's input, counting what it inflates.
struct EntryInput {
  // Borrowed from walk, which owns the entry and closes it.
  zip_file_t* file = nullptr;
  size_t read = 0;
  size_t cap = 0;
  bool too_large = false;
  bool failed = false;
};

// Called by libxml2 whenever it wants more bytes. It can only answer -1 for trouble, so the reason
// is left in the flags for walk to look up afterwards.
int read_entry(void* context, char* buffer, int len) {
  auto* in = static_cast<EntryInput*>(context);
  zip_int64_t got = zip_fread(in->file, buffer, static_cast<zip_uint64_t>(len));
  if (got < 0) {
    in->failed = true;
    return -1;
  }
  in->read += static_cast<size_t>(got);
  // Reaching the cap exactly is allowed. With a cap of 10 and pieces of 4 bytes, the totals 4 and
  // 8 pass and 12 stops the parse, without the last piece being handed over.
  if (in->read > in->cap) {
    in->too_large = true;
    return -1;
  }
  return static_cast<int>(got);
}

// Does nothing on purpose: walk's unique_ptr closes the entry, and closing it here too would close
// it twice.
int close_entry(void*) {
  return 0;
}

// Keeps the first message only, since later ones are often consequences of it, and strips the line
// end so that it fits into a longer text.
void quiet_errors(void* first, const char* msg, xmlParserSeverities, xmlTextReaderLocatorPtr) {
  auto* text = static_cast<std::string*>(first);
  if (text->empty() && msg) {
    *text = msg;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  }
}

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The name without its prefix, so that "x:row" and "row" are handled alike.
std::string local_name(xmlTextReaderPtr r) {
  const xmlChar* name = xmlTextReaderConstLocalName(r);
  return name ? reinterpret_cast<const char*>(name) : "";
}

// Copies a string libxml2 allocated and frees it. nullopt means the attribute is absent, which
// stays distinct from one that is present but empty.
std::optional<std::string> take(xmlChar* value) {
  if (!value) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::optional<std::string> attr(xmlTextReaderPtr r, const char* name) {
  return take(xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name)));
}

// The relationship id of a <sheet>, in the transitional or the strict namespace.
std::optional<std::string> relationship_id(xmlTextReaderPtr r) {
  for (const char* ns : {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                         "http://purl.oclc.org/ooxml/officeDocument/relationships"}) {
    auto id = take(xmlTextReaderGetAttributeNs(r, reinterpret_cast<const xmlChar*>("id"),
                                               reinterpret_cast<const xmlChar*>(ns)));
    if (id) return id;
  }
  return std::nullopt;
}

// Whitespace nodes count as text, or a string made only of blanks would come out empty.
bool is_text_node(int type) {
  return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
         type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE;
}

// The view belongs to the reader and ends when it moves to the next node, so callers append it at
// once.
std::string_view node_text(xmlTextReaderPtr r) {
  const xmlChar* v = xmlTextReaderConstValue(r);
  return v ? reinterpret_cast<const char*>(v) : "";
}

// A part name with "." and ".." segments resolved; nothing climbs above the package root.
std::string normalize_part(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The last segment ends at path.size(), which sets start one past it and ends the loop. Empty
  // segments are dropped, so leading and doubled slashes vanish: "/xl/worksheets/../a.xml" gives
  // "xl/a.xml".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(start, slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (auto seg : parts) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

// A relationship target taken from the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  // A leading slash means the target counts from the package root. Otherwise
  // "worksheets/sheet1.xml" named from "xl" gives "xl/worksheets/sheet1.xml".
  if (!target.empty() && target.front() == '/') return normalize_part(target);
  return normalize_part(std::string(base_dir) + "/" + std::string(target));
}

std::string folder_of(std::string_view part) {
  size_t slash = part.find_last_of('/');
  return slash == std::string_view::npos ? "" : std::string(part.substr(0, slash));
}

// "B12" → column 2, row 12 (both from 1). False for anything else or beyond the sheet's limits.
bool parse_reference(std::string_view ref, uint32_t& col, uint32_t& row) {
  size_t i = 0;
  uint64_t c = 0, r = 0;
  // At most four letters are taken, enough for any valid column while keeping the number small. A
  // fifth letter stays unread and fails the digit check below.
  while (i < ref.size() && i < 4) {
    char ch = ref[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z') break;
    // Base 26 with digits from 1 to 26: "AB" gives 1 * 26 + 2 = 28, and "XFD" gives 16384, the
    // last column.
    c = c * 26 + static_cast<uint64_t>(ch - 'A' + 1);
    ++i;
  }
  if (i == 0) return false;
  size_t digits = i;
  // Eight digits cover every valid row and cannot overflow r; a ninth is left over and makes the
  // reference fail.
  while (i < ref.size() && i - digits < 8 && ref[i] >= '0' && ref[i] <= '9')
    r = r * 10 + static_cast<uint64_t>(ref[i++] - '0');
  if (i != ref.size() || i == digits) return false;
  if (c < 1 || c > kMaxCols || r < 1 || r > kMaxRows) return false;
  // The outputs are written only on success; a refused reference leaves them as they were.
  col = static_cast<uint32_t>(c);
  row = static_cast<uint32_t>(r);
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Opening runs load, which finds the workbook part, the shared string part and the sheets. Sheet
// contents are parsed only in read_sheet, straight from the archive, which therefore stays open as
// long as the object lives.
class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(std::string bytes, size_t max_part_bytes)
      : bytes_(std::move(bytes)), max_part_bytes_(max_part_bytes) {}
  ~XlsxWorkbook() override {
    // The archive is only read, so it is discarded rather than closed with changes. This runs
    // before the members are destroyed, while bytes_ still backs an archive opened from memory.
    if (zip_) zip_discard(zip_);
  }

  Status open_file(const std::string& path) {
    // Told apart first, so that a missing or unreadable file reports the system's reason.
    auto opened = platform::open_for_reading(path);
    if (!opened) return fail("I/O error: " + opened.error().root());
    platform::Fd fd(*opened);
    int err = 0;
    zip_ = zip_fdopen(fd.get(), ZIP_RDONLY, &err);
    // A failed open leaves the descriptor with fd, which is why the release comes only after this
    // check.
    if (!zip_) return zip_fail(err);
    // The archive owns the descriptor from here on.
    fd.release();
    return load();
  }

  Status open_memory() {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from bytes_ directly, so bytes_ must not
    // change or go away while the archive is open.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (!source) return xlsx_fail(zip_error_strerror(&error));
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip_) {
      // libzip takes over the source only when the open succeeds, so it has to be freed here.
      zip_source_free(source);
      // Copied before zip_error_fini, which may free the text.
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return xlsx_fail(text);
    }
    return load();
  }

  Result<SheetCells> read_sheet(size_t index) override {
    if (index >= names_.size()) return xlsx_fail("no sheet at index " + std::to_string(index));
    // Such a sheet is still listed by name, so that indexes match the workbook's order; it is
    // refused only when read.
    if (sheet_parts_[index].empty())
      return xlsx_fail("sheet '" + names_[index] + "' has no worksheet part");
    // Loaded at the first sheet read and kept for later ones, so a caller who wants only the names
    // does not pay for parsing the strings.
    if (!shared_loaded_) {
      QTRY_VOID(load_shared_strings());
      shared_loaded_ = true;
    }
    return read_worksheet(sheet_parts_[index]);
  }

 private:
  static tl::unexpected<Error> zip_fail(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return xlsx_fail(text);
  }

  bool has_part(const std::string& name) const {
    return zip_name_locate(zip_, name.c_str(), 0) >= 0;
  }

  // Streams one XML part through `on_node`, with the size cap and parse errors reported.
  Status walk(const std::string& part,
              const std::function<Status(xmlTextReaderPtr, int)>& on_node) {
    // The exact name is preferred; the search that ignores case serves packages whose
    // relationships spell a part differently from the archive.
    zip_int64_t index = zip_name_locate(zip_, part.c_str(), 0);
    if (index < 0) index = zip_name_locate(zip_, part.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return xlsx_fail("part " + part + " is missing");
    // Declared before the reader, and so destroyed after it: the reader must not outlive the entry
    // it pulls bytes from.
    std::unique_ptr<zip_file_t, ZipFileClose> file(
        zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0));
    if (!file) return xlsx_fail(std::string("cannot open ") + part + ": " + zip_strerror(zip_));
    EntryInput input{file.get(), 0, max_part_bytes_, false, false};
    static std::once_flag init;
    // Runs libxml2's global setup once, even when several threads read workbooks at the same time.
    std::call_once(init, [] { xmlInitParser(); });
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForIO(read_entry, close_entry, &input, part.c_str(), nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader) return xlsx_fail("cannot read " + part);
    std::string first_error;
    xmlTextReaderSetErrorHandler(reader.get(), quiet_errors, &first_error);
    int ret;
    // 1 means a node was read, 0 the end of the document and a negative value an error. Nodes seen
    // before an error have already gone through on_node, so callers must drop what they gathered
    // when walk fails.
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
      int type = xmlTextReaderNodeType(reader.get());
      // A failure from the callback ends the walk at once and is returned unchanged.
      QTRY_VOID(on_node(reader.get(), type));
    }
    // Tested ahead of the parse result, because a stopped read also leaves the XML incomplete and
    // would otherwise be reported as malformed.
    if (input.too_large)
      return xlsx_fail(part + " is larger than " + std::to_string(max_part_bytes_) +
                       " bytes uncompressed");
    if (input.failed) return xlsx_fail(std::string("cannot inflate ") + part);
    if (ret != 0)
      return xlsx_fail("malformed XML in " + part +
                       (first_error.empty() ? "" : ": " + first_error));
    return {};
  }

  // Relationship id → target part, resolved from the folder of `owner`.
  Result<std::map<std::string, std::pair<std::string, std::string>>> relationships(
      const std::string& owner) {
    std::string dir = folder_of(owner);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The owner "/" has an empty folder and
    // an empty name, which gives "_rels/.rels", the relationships of the package itself.
    std::string rels =
        normalize_part(dir + "/_rels/" + owner.substr(owner.find_last_of('/') + 1) + ".rels");
    std::map<std::string, std::pair<std::string, std::string>> out;
    // A part without relationships is normal and gives an empty map, not an error.
    if (!has_part(rels)) return out;
    QTRY_VOID(walk(rels, [&](xmlTextReaderPtr r, int type) -> Status {
      if (type != XML_READER_TYPE_ELEMENT || local_name(r) != "Relationship") return {};
      auto id = attr(r, "Id");
      auto target = attr(r, "Target");
      // External targets lie outside the package, so they cannot name a part and are left out. If
      // an id occurs twice, the later entry wins.
      if (id && target && attr(r, "TargetMode").value_or("") != "External")
        out[*id] = {resolve_target(dir, *target), attr(r, "Type").value_or("")};
      return {};
    }));
    return out;
  }

  // Compares only the end of the type, since the transitional and strict forms differ in what
  // comes before it. The leading slash in `last` makes the whole final segment match.
  static bool type_is(const std::string& type, std::string_view last) {
    return type.size() >= last.size() &&
           type.compare(type.size() - last.size(), last.size(), last) == 0;
  }

  Status load() {
    // The usual place, used when the package relationships name no workbook.
    std::string workbook = "xl/workbook.xml";
    auto root = QTRY(relationships("/"));
    for (const auto& [id, rel] : root)
      if (type_is(rel.second, "/officeDocument")) workbook = rel.first;
    if (!has_part(workbook)) return xlsx_fail("the package has no workbook part");

    auto rels = QTRY(relationships(workbook));
    for (const auto& [id, rel] : rels)
      if (type_is(rel.second, "/sharedStrings")) shared_part_ = rel.first;
    // Found by its usual name when no relationship points to it.
    if (shared_part_.empty() && has_part("xl/sharedStrings.xml"))
      shared_part_ = "xl/sharedStrings.xml";

    return walk(workbook, [&](xmlTextReaderPtr r, int type) -> Status {
      if (type != XML_READER_TYPE_ELEMENT || local_name(r) != "sheet") return {};
      // Each <sheet> adds one entry to names_ and one to sheet_parts_, so an index means the same
      // sheet in both. An unknown relationship id adds an empty part name, which read_sheet
      // refuses.
      names_.push_back(attr(r, "name").value_or(""));
      auto id = relationship_id(r);
      auto it = id ? rels.find(*id) : rels.end();
      sheet_parts_.push_back(it == rels.end() ? "" : it->second.first);
      return {};
    });
  }

  // Each <si> gives one string: its <t> texts joined, rich runs included, phonetic runs not.
  Status load_shared_strings() {
    if (shared_part_.empty()) return {};
    bool in_si = false, in_t = false;
    int phonetic = 0;
    std::string current;
    return walk(shared_part_, [&](xmlTextReaderPtr r, int type) -> Status {
      if (type == XML_READER_TYPE_ELEMENT) {
        std::string name = local_name(r);
        bool empty = xmlTextReaderIsEmptyElement(r);
        if (name == "si") {
          current.clear();
          // Cells name strings by position, so even an empty <si/> must add one, or every later
          // index would be off. An empty element has no end node, so it is finished here.
          if (empty)
            shared_->add("");
          else
            in_si = true;
        } else if (name == "rPh" && !empty) {
          // Counted up here and down at the end node; text is taken only while the count is 0.
          ++phonetic;
        } else if (name == "t" && !empty) {
          in_t = true;
        }
      } else if (type == XML_READER_TYPE_END_ELEMENT) {
        std::string name = local_name(r);
        if (name == "si" && in_si) {
          shared_->add(current);
          current.clear();
          in_si = false;
        } else if (name == "rPh" && phonetic > 0) {
          --phonetic;
        } else if (name == "t") {
          in_t = false;
        }
      } else if (is_text_node(type) && in_si && in_t && phonetic == 0) {
        // Appended, because one string may arrive in several nodes: runs holding "Ab" and "c" give
        // "Abc".
        current += node_text(r);
      }
      return {};
    });
  }

  // What is gathered between <c> and </c>, with the position counted from 1. The flags say which
  // element the reader is inside, and thus whether text belongs to the value.
  struct PendingCell {
    uint32_t row = 0, col = 0;
    std::string type;
    std::string value;
    bool has_value = false;
    bool in_v = false, in_is = false, in_t = false;
    int phonetic = 0;
  };

  // The cell's text, when it has one, is borrowed from `p` or from the shared strings.
  Result<Cell> finish_cell(const PendingCell& p) const {
    Cell cell;
    // A cell without a value, such as one that carries only formatting, stays a default cell.
    if (!p.has_value) return cell;
    std::string_view v = p.value;
    const std::string& t = p.type;
    if (t == "s") {
      size_t index = 0;
      auto trimmed = trim_ascii(v);
      auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), index);
      // The whole text must be a number inside the table, so "12x" is refused, and so is 5 when
      // there are five strings.
      if (ec != std::errc() || end != trimmed.data() + trimmed.size() || index >= shared_->size())
        return xlsx_fail("shared string index '" + std::string(trimmed) + "' is out of range");
      cell.text = (*shared_)[index];
      cell.shared = static_cast<uint32_t>(index);
      cell.kind = cell.text.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
    } else if (t == "inlineStr" || t == "str" || t == "d") {
      // Type "d" holds a date as text and is passed on as it stands, without conversion to a
      // serial number.
      cell.text = v;
      cell.kind = cell.text.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
    } else if (t == "b") {
      auto b = trim_ascii(v);
      cell.kind = Cell::Kind::Bool;
      cell.boolean = b == "1" || b == "true";
    } else if (t == "e") {
      // An error text that is not recognised is kept as plain text instead of failing the sheet.
      if (auto e = cell_error_from_text(trim_ascii(v))) {
        cell.kind = Cell::Kind::Error;
        cell.error = *e;
      } else {
        cell.kind = Cell::Kind::Text;
        cell.text = v;
      }
    } else if (t.empty() || t == "n") {
      auto n = trim_ascii(v);
      if (n.empty()) return cell;
      double number = 0;
      // from_chars ignores the locale, so the decimal point is a dot everywhere. Each number
      // becomes a Float, "3" included, and as cell styles are not read, a date comes out as its
      // plain serial number.
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), number);
      if (ec != std::errc() || end != n.data() + n.size())
        return xlsx_fail("cell value '" + std::string(n) + "' is not a number");
      cell.kind = Cell::Kind::Float;
      cell.number = number;
    } else {
      return xlsx_fail("unknown cell type '" + t + "'");
    }
    return cell;
  }

  Result<SheetCells> read_worksheet(const std::string& part) {
    SheetBuilder cells(shared_);
    // The cells packed take less room than their XML, so room for that much is set aside: the
    // buffer is never copied while it grows, and room never written costs nothing.
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size only guides the reservation, so a missing one is no error. It comes from the
    // archive and may be false, hence the limit to the part cap.
    if (zip_stat(zip_, part.c_str(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
      cells.reserve(std::min<size_t>(stat.size, max_part_bytes_));
    bool in_data = false, in_cell = false;
    uint32_t row = 0, next_col = 1;
    PendingCell p;

    SheetTextBudget budget;
    // Finishes the pending cell, for both <c/> and </c>. The cell may borrow its text from p, so
    // it has to be added before p is reset for the next one.
    auto end_cell = [&]() -> Status {
      in_cell = false;
      Cell cell = QTRY(finish_cell(p));
      // A cell without a reference follows the one before it: after "C5" comes column 4.
      next_col = p.col + 1;
      if (!budget.take(cell)) return xlsx_fail(budget.refusal());
      cells.add(p.row, p.col, cell);
      return {};
    };

    QTRY_VOID(walk(part, [&](xmlTextReaderPtr r, int type) -> Status {
      if (type == XML_READER_TYPE_ELEMENT) {
        std::string name = local_name(r);
        bool empty = xmlTextReaderIsEmptyElement(r);
        if (name == "sheetData") {
          // An empty <sheetData/> has no end node to reset the flag, so it must not set it.
          in_data = !empty;
        } else if (!in_data) {
          return {};
        } else if (name == "row") {
          auto r_attr = attr(r, "r");
          // A row without a number follows the previous one: after row 5 comes 6. A given number
          // replaces this value.
          uint32_t n = row + 1;
          if (r_attr) {
            auto [end, ec] = std::from_chars(r_attr->data(), r_attr->data() + r_attr->size(), n);
            if (ec != std::errc() || end != r_attr->data() + r_attr->size() || n < 1 ||
                n > kMaxRows)
              return xlsx_fail("row number '" + *r_attr + "' is out of range");
          }
          // Catches rows numbered by counting: one without a number after row 1048576 would be
          // 1048577.
          if (n > kMaxRows) return xlsx_fail("more than " + std::to_string(kMaxRows) + " rows");
          row = n;
          next_col = 1;
        } else if (name == "c") {
          p = PendingCell{};
          p.type = attr(r, "t").value_or("");
          // A cell met before any <row> is placed in row 1.
          p.row = row == 0 ? 1 : row;
          p.col = next_col;
          if (auto ref = attr(r, "r")) {
            // A reference overrides the counted position, the row included: "C7" inside row 5
            // lands in row 7.
            if (!parse_reference(*ref, p.col, p.row))
              return xlsx_fail("cell reference '" + *ref + "' is out of range");
          } else if (p.col > kMaxCols) {
            return xlsx_fail("more than " + std::to_string(kMaxCols) + " columns");
          }
          in_cell = true;
          // No end node follows an empty <c/>, so the cell is finished here.
          if (empty) return end_cell();
        } else if (in_cell && name == "v" && !empty) {
          p.in_v = true;
          p.has_value = true;
        } else if (in_cell && name == "is" && !empty) {
          p.in_is = true;
          p.has_value = true;
        } else if (in_cell && p.in_is && name == "rPh" && !empty) {
          ++p.phonetic;
        } else if (in_cell && p.in_is && name == "t" && !empty) {
          p.in_t = true;
        }
      } else if (type == XML_READER_TYPE_END_ELEMENT) {
        std::string name = local_name(r);
        if (name == "sheetData") {
          in_data = false;
        } else if (!in_cell) {
          return {};
        } else if (name == "c") {
          return end_cell();
        } else if (name == "v") {
          p.in_v = false;
        } else if (name == "is") {
          p.in_is = false;
        } else if (name == "rPh" && p.phonetic > 0) {
          --p.phonetic;
        } else if (name == "t") {
          p.in_t = false;
        }
      } else if (in_cell && is_text_node(type)) {
        // An inline string's text comes from <is>; a formula's cached result from <v>.
        bool inline_text = p.type == "inlineStr";
        // A formula's own text stands in <f>, which sets none of these flags, so it never reaches
        // the value.
        if ((inline_text && p.in_is && p.in_t && p.phonetic == 0) || (!inline_text && p.in_v))
          p.value += node_text(r);
      }
      return {};
    }));
    return std::move(cells).finish();
  }

  // Empty for a workbook opened from a file; otherwise the package that the archive reads from.
  std::string bytes_;
  size_t max_part_bytes_;
  zip_t* zip_ = nullptr;
  // Runs in step with names_; an empty entry marks a sheet without a part.
  std::vector<std::string> sheet_parts_;
  std::string shared_part_;
  // Handed to the builder of each sheet, so the strings are held once for the workbook.
  std::shared_ptr<SharedStrings> shared_ = std::make_shared<SharedStrings>();
  bool shared_loaded_ = false;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx_file(const std::string& path, size_t max_part_bytes) {
  auto book = std::make_unique<XlsxWorkbook>(std::string(), max_part_bytes);
  // If opening fails, the book's destructor discards whatever archive was already open.
  QTRY_VOID(book->open_file(path));
  return std::unique_ptr<Workbook>(std::move(book));
}

Result<std::unique_ptr<Workbook>> open_xlsx_bytes(std::string bytes, size_t max_part_bytes) {
  // The bytes move into the book before the archive is opened, because libzip keeps pointing into
  // the book's own copy.
  auto book = std::make_unique<XlsxWorkbook>(std::move(bytes), max_part_bytes);
  QTRY_VOID(book->open_memory());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quillmar::spreadsheet
