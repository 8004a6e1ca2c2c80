#include "sync/query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text.h"

using namespace quillmar::sync;

TEST(SyncQuery, QueryParamFollowsTheProtocolRules) {
  struct Case {
    const char* target;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/manifest", "limit", std::nullopt},
      {"/manifest?", "limit", std::nullopt},
      {"/manifest?limit=10", "limit", "10"},
      {"/manifest?limit=10&limit=20", "limit", "10"},  // first occurrence counts
      {"/manifest?limit&limit=20", "limit", "20"},     // a piece without "=" is ignored
      {"/manifest?limit=", "limit", ""},               // present with an empty value
      {"/manifest?a=1&&limit=7&", "limit", "7"},
      {"/manifest?LIMIT=7", "limit", std::nullopt},    // keys byte for byte
      {"/manifest?li%6dit=7", "limit", std::nullopt},  // keys are not decoded
      {"/manifest?since_ts=2024-05-01+10%3A00%3A00", "since_ts", "2024-05-01 10:00:00"},
      {"/manifest?x=a=b", "x", "a=b"},  // value after the first "="
      {"/manifest?x=%41%4a%4A", "x", "AJJ"},
      {"/manifest?x=100%", "x", "100%"},  // a broken escape stays literal
      {"/manifest?x=%4", "x", "%4"},
      {"/manifest?x=%zz%", "x", "%zz%"},
      {"/manifest?x=%2B+", "x", "+ "},
      {"/manifest?x=%FF", "x", "\xEF\xBF\xBD"},  // invalid UTF-8 replaced
      {"/manifest?x=%C3%A9", "x", "\xC3\xA9"},
      {"/a?b?x=1", "x", std::nullopt},  // the query starts at the first "?"
      {"/a?b?x=1", "b?x", "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(query_param(c.target, c.key), c.want) << c.target << " " << c.key;
}

TEST(SyncQuery, TargetPathStopsAtTheFirstQuestionMark) {
  EXPECT_EQ(target_path("/ping"), "/ping");
  EXPECT_EQ(target_path("/ping?x=1?y"), "/ping");
  EXPECT_EQ(target_path("?"), "");
}

TEST(SyncQuery, Utf8LossyReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, want;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // complete 3-byte sequence
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // complete 4-byte sequence
      {"\xE2\x82", R},                           // truncated at the end: one replacement
      {"\xE2\x82x", R + "x"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are invalid alone
      {"\xED\xA0\x80", R + R + R},          // surrogates
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80", R},
      {"a\xFF"
       "b",
       "a" + R + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(quillmar::utf8_lossy(c.in), c.want);
}

TEST(SyncQuery, StrictIntegers) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"+12", 12},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"12abc", std::nullopt},
      {"12/", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1_000", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_i64(c.text), c.want) << c.text;
}
