// Text the reader takes is text the writer can write back: every byte sequence the answer
// writer refuses is refused on the way in, with the reader's own error text, and an answer
// holding invalid UTF-8 from elsewhere is written with U+FFFD instead of failing.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "core/json.h"
#include "core/json_write.h"
#include "core/text.h"

namespace quillmar {
namespace {

struct Utf8Case {
  const char* what;
  std::string bytes;
  int bad_at;  // byte offset of the sequence the reader refuses; -1: read as it stands
};

const Utf8Case kCases[] = {
    {"U+007F", "\x7F", -1},
    {"U+0080, first of two bytes", "\xC2\x80", -1},
    {"U+07FF, last of two bytes", "\xDF\xBF", -1},
    {"U+0800, first of three bytes", "\xE0\xA0\x80", -1},
    {"U+D7FF, last before the surrogates", "\xED\x9F\xBF", -1},
    {"U+E000, first after the surrogates", "\xEE\x80\x80", -1},
    {"U+FFFF", "\xEF\xBF\xBF", -1},
    {"U+10000, first of four bytes", "\xF0\x90\x80\x80", -1},
    {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", -1},
    {"text around a valid sequence", "a\xC3\xA9z", -1},
    {"overlong '/' in two bytes", "\xC0\xAF", 0},
    {"overlong U+007F in two bytes", "\xC1\xBF", 0},
    {"overlong '/' in three bytes", "\xE0\x80\xAF", 0},
    {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", 0},
    {"overlong '/' in four bytes", "\xF0\x80\x80\xAF", 0},
    {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", 0},
    {"surrogate U+D800", "\xED\xA0\x80", 0},
    {"surrogate U+DBFF", "\xED\xAF\xBF", 0},
    {"surrogate U+DC00", "\xED\xB0\x80", 0},
    {"surrogate U+DFFF", "\xED\xBF\xBF", 0},
    {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", 0},
    {"U+110000, past the last code point", "\xF4\x90\x80\x80", 0},
    {"lead byte F5", "\xF5\x80\x80\x80", 0},
    {"lead byte F6", "\xF6\x80\x80\x80", 0},
    {"lead byte F7", "\xF7\xBF\xBF\xBF", 0},
    {"lead byte F8, five bytes", "\xF8\x88\x80\x80\x80", 0},
    {"lead byte FC, six bytes", "\xFC\x84\x80\x80\x80\x80", 0},
    {"byte FE", "\xFE", 0},
    {"byte FF", "\xFF", 0},
    {"lone continuation byte", "\x80", 0},
    {"two bytes cut to one", "\xC3", 0},
    {"three bytes cut to two", "\xE2\x82", 0},
    {"four bytes cut to three", "\xF0\x9F\x93", 0},
    {"a cut sequence before a letter", "\xE2\x82z", 0},
    {"a valid start then a bad byte", "a\xC3\xA9\xFF", 3},
};

bool writer_refuses(const std::string& s) {
  try {
    (void)Json(s).dump(-1, ' ', false, Json::error_handler_t::strict);
    return false;
  } catch (const Json::type_error&) {
    return true;
  }
}

TEST(JsonUtf8, ReaderRefusesWhatTheWriterRefusesInValuesAndKeys) {
  // Where the string's first byte stands in each text.
  struct Around {
    std::string before, after;
    int line, column;
  };
  const Around arounds[] = {
      {"[\"", "\"]", 1, 3}, {"{\"", "\":1}", 1, 3}, {"{\"k\":\n\"", "\"}", 2, 2}};
  for (const auto& c : kCases) {
    EXPECT_EQ(writer_refuses(c.bytes), c.bad_at >= 0) << c.what;
    for (const auto& a : arounds) {
      auto r = parse_json(a.before + c.bytes + a.after);
      if (c.bad_at < 0) {
        ASSERT_TRUE(r) << c.what << ": " << r.error().outermost();
        std::string written;
        EXPECT_TRUE(write_json_compact(*r, written)) << c.what;
        EXPECT_EQ(parse_json(written), *r) << c.what;
      } else {
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().outermost(), "invalid unicode code point at line " +
                                             std::to_string(a.line) + " column " +
                                             std::to_string(a.column + c.bad_at))
            << c.what;
      }
    }
  }
}

// Against the library's own writer as the judge: random strings (no quote, backslash or
// control character, so only their UTF-8 decides) read exactly when the writer takes them.
TEST(JsonUtf8, RandomBytesReadExactlyWhenTheWriterTakesThem) {
  std::mt19937 rng(29);
  const unsigned char interesting[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                       0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                       0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  int read = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = rng() % 7; n > 0; --n) {
      if (rng() % 3 == 0)
        s += static_cast<char>('a' + rng() % 26);
      else
        s += static_cast<char>(interesting[rng() % sizeof interesting]);
    }
    const bool refuses = writer_refuses(s);
    auto r = parse_json("\"" + s + "\"");
    ASSERT_EQ(r.has_value(), !refuses) << quote_debug(utf8_lossy(s)) << " " << s.size();
    (refuses ? refused : read) += 1;
  }
  EXPECT_GT(read, 1000);
  EXPECT_GT(refused, 1000);
}

// Every \u escape and every pair of them gives a string the writer takes, or is refused.
TEST(JsonUtf8, EscapesNeverGiveAStringTheWriterRefuses) {
  auto escape = [](uint32_t u) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", u);
    return std::string(buf);
  };
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    auto r = parse_json("\"" + escape(u) + "\"");
    const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
    ASSERT_EQ(r.has_value(), !surrogate) << std::hex << u;
    if (r) {
      ASSERT_FALSE(writer_refuses(r->get<std::string>())) << std::hex << u;
    }
  }
  for (uint32_t hi : {0xD800u, 0xDBFFu})
    for (uint32_t lo : {0xDC00u, 0xDFFFu}) {
      auto r = parse_json("\"" + escape(hi) + escape(lo) + "\"");
      ASSERT_TRUE(r) << std::hex << hi << " " << lo;
      EXPECT_FALSE(writer_refuses(r->get<std::string>()));
    }
  const std::pair<const char*, const char*> refused[] = {
      {R"(["\uD800"])", "unexpected end of hex escape at line 1 column 8"},
      {R"(["\uD800x"])", "unexpected end of hex escape at line 1 column 8"},
      {R"(["\uDBFF\n"])", "unexpected end of hex escape at line 1 column 10"},
      {R"(["\uD800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(["\uD800\uD800"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"({"\uDFFF":1})", "lone leading surrogate in hex escape at line 1 column 8"},
  };
  for (const auto& [text, error] : refused) {
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().outermost(), error) << text;
  }
}

TEST(JsonUtf8, AnswersWriteInvalidTextAsReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82", R},  // a cut sequence is one character
      {"\xE2\x82z", R + "z"},
      {"\xC0\xAF", R + R},  // C0 leads nothing, so each byte stands alone
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"ok \xC3\xA9 \xF0\x9F\x93\xB7", "ok \xC3\xA9 \xF0\x9F\x93\xB7"},
  };
  for (const auto& [in, out] : cases) {
    std::string written;
    ASSERT_TRUE(write_json_string(in, written, InvalidUtf8::Replace));
    EXPECT_EQ(written, "\"" + out + "\"") << quote_debug(utf8_lossy(in));
    std::string refused;
    EXPECT_EQ(write_json_string(in, refused), in == out);
  }
  // Byte for byte what the library's replacing dump writes, which other answers use.
  std::mt19937 rng(31);
  const unsigned char bytes[] = {0x80, 0x8F, 0x90, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'a',  '"',  '\n'};
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = rng() % 7; n > 0; --n) s += static_cast<char>(bytes[rng() % sizeof bytes]);
    std::string written;
    ASSERT_TRUE(write_json_string(s, written, InvalidUtf8::Replace));
    ASSERT_EQ(written, Json(s).dump(-1, ' ', false, Json::error_handler_t::replace))
        << quote_debug(utf8_lossy(s));
  }
  // Keys and values alike, anywhere in the tree; the strict text still refuses.
  Json value = Json::array({Json{{"key", "k\xFF"}, {"value", nullptr}}, Json{{"\xC3", 1}}});
  auto answer = to_answer_text(value);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "[{\"key\":\"k" + R + "\",\"value\":null},{\"" + R + "\":1}]");
  EXPECT_FALSE(to_json_text(value));
  EXPECT_EQ(*to_answer_text(Json{{"a", "\xC3\xA9"}}), *to_json_text(Json{{"a", "\xC3\xA9"}}));
}

}  // namespace
}  // namespace quillmar
