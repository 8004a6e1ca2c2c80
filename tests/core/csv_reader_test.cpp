// The CSV record reader over in-memory text: record ends, quoting, blank lines, the byte-order
// mark and the record counter.

#include <gtest/gtest.h>

#include "core/csv.h"

namespace quillmar {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of the text; a failed record shows as one cell "!<message>".
Records read_all(std::string_view text) {
  CsvReader reader(text);
  Records out;
  // next() has two layers: an empty `r` is the end of the text, while `*r` is either a record or
  // the error of that one record. The loop therefore goes on after a failed record.
  while (auto r = reader.next())
    out.push_back(*r ? **r : std::vector<std::string>{"!" + r->error().outermost()});
  return out;
}

TEST(CsvReader, ReadsTheDialect) {
  struct Case {
    const char* name;
    std::string text;
    Records want;
  };
  // A line with nothing before its end gives no record, yet a line of spaces or a bare `""` gives
  // a record of one field. Two commas alone make three empty fields. Line breaks inside quotes are
  // kept as they stand, CRLF included.
  const Case cases[] = {
      {"lf", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"crlf and no final end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"lone cr", "a\rb\r", {{"a"}, {"b"}}},
      {"blank lines skipped", "\n\r\na\n\n\r\rb\n", {{"a"}, {"b"}}},
      {"line of blanks is a record", "a\n  \n", {{"a"}, {"  "}}},
      {"quoted comma, quote and line breaks",
       "\"x,y\",\"say \"\"hi\"\"\",\"l1\r\nl2\nl3\"\n",
       {{"x,y", "say \"hi\"", "l1\r\nl2\nl3"}}},
      {"empty quoted field is a record", "\"\"\n", {{""}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"ragged rows", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
      {"bom skipped once",
       "\xEF\xBB\xBF"
       "a\n\xEF\xBB\xBF"
       "b\n",
       {{"a"},
        {"\xEF\xBB\xBF"
         "b"}}},
      {"quote inside an unquoted field is literal", "a\"b,c\n", {{"a\"b", "c"}}},
      {"text after a closing quote stays", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"empty input", "", {}},
      {"bom only", "\xEF\xBB\xBF", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.text), c.want) << c.name;
}

TEST(CsvReader, BadRecordsFailAloneAndCount) {
  // Five records: "ok", a quoted value over two lines, one with the invalid byte FF, "next", and a
  // quote that is never closed. The last one runs to the end of the text, taking "still open" with
  // it.
  CsvReader reader("ok\n\"two\nlines\"\nbad\xFF,x\nnext\n\"open\nstill open");
  std::vector<uint64_t> counts;
  std::vector<bool> good;
  while (auto r = reader.next()) {
    good.push_back(bool(*r));
    counts.push_back(reader.records_read());
  }
  EXPECT_EQ(good, (std::vector<bool>{true, true, false, true, false}));
  // A quoted value over two lines counts once; a failed record still counts.
  EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2, 3, 4, 5}));

  // C3 starts a two-byte character but a line feed follows. The message counts fields from 1, so
  // the second field is "field 2".
  CsvReader bad_utf8("a,b\xC3\n");
  auto r = bad_utf8.next();
  ASSERT_TRUE(r && !*r);
  EXPECT_NE(r->error().outermost().find("field 2"), std::string::npos) << r->error().outermost();
  CsvReader open_quote("\"abc");
  r = open_quote.next();
  ASSERT_TRUE(r && !*r);
  // The unclosed quote is reported once and then the reader is at its end, so loops over next()
  // finish.
  EXPECT_FALSE(open_quote.next());
}

TEST(CsvReader, WrittenRecordsReadBack) {
  const std::vector<std::string> fields = {"plain", "", "a,b", "q\"q", "l\nf", "c\rr", " pad "};
  std::string text = csv_record(fields) + csv_record({"x"}, "\r\n");
  // Only fields holding a comma, quote, CR or LF are quoted, with inner quotes doubled; empty and
  // space-padded fields stay bare. The default record end is LF.
  EXPECT_EQ(text, "plain,,\"a,b\",\"q\"\"q\",\"l\nf\",\"c\rr\", pad \nx\r\n");
  EXPECT_EQ(read_all(text), (Records{fields, {"x"}}));
}

}  // namespace
}  // namespace quillmar
