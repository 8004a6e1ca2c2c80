/*
 * Follows JSON from text to typed values: parse_json gives a tree or an error with its position,
 * and decode_json and RecordReader turn a tree into C++ values or an error saying what was
 * expected. The messages are compared whole, so any change of wording shows up here. Error's
 * context chain and the map of value positions are checked as well.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_places.h"
#include "core/json_decode.h"

using namespace quillmar;

struct ParseCase {
  const char* text;
  const char* error;  // nullptr: parses
};

TEST(JsonParse, ErrorTextsNameLineAndColumn) {
  // Lines and columns count from 1, apart from column 0 for empty text. A duplicate key is noticed
  // when its closing quote is read: in `{"a":1,"a":2}` that is column 10. Text that breaks off is
  // reported at its last character, so `["abc` gives column 5.
  const ParseCase cases[] = {
      {R"({"a":1,"b":[true,null,"x"]})", nullptr},
      {"  [1, 2.5, -3e2]  \n", nullptr},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {R"({"a":1,"a":2})", "duplicate key `a` at line 1 column 10"},
      {"{\"a\":1}\n  x", "trailing characters at line 2 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"(["abc)", "EOF while parsing a string at line 1 column 5"},
      {R"(["\q"])", "invalid escape at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\\udc00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    if (!c.error) {
      // The streamed r.error() is evaluated only when the check fails, so it is never asked of a
      // good result.
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << r.error().outermost();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().outermost(), c.error) << c.text;
    }
  }
}

TEST(JsonParse, KeepsKeyOrderAndDecodesEscapes) {
  // 18446744073709551615 is the largest unsigned 64-bit integer and would lose digits as a double.
  // "z" stays ahead of "a", so keys are not sorted, and the two surrogate escapes join into one
  // character.
  auto r = parse_json(R"({"z":1,"a":"\u00e9\ud83d\ude00","m":18446744073709551615})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), "{\"z\":1,\"a\":\"é😀\",\"m\":18446744073709551615}");
  EXPECT_FALSE(to_json_text(Json(std::string("\xff"))).has_value());
}

// A plain function pointer hides the target type, so one table can hold cases for many types.
struct DecodeCase {
  const char* json;
  std::string (*decode)(const Json&);
  const char* expected;
};

template <class T>
std::string decode_text(const Json& v) {
  auto r = decode_json<T>(v);
  return r ? "ok" : r.error().outermost();
}

TEST(JsonDecode, DecoderMessagesPerType) {
  // A wrong kind of value is an "invalid type", and so is a whole float such as 2.0 for an
  // integer. The right kind outside the range is an "invalid value": 3000000000 is above the i32
  // maximum 2147483647. An integer is accepted for a double, and an optional takes null but
  // otherwise answers like its inner type.
  const DecodeCase cases[] = {
      {R"("abc")", decode_text<int64_t>, R"(invalid type: string "abc", expected i64)"},
      {"1.5", decode_text<int64_t>, "invalid type: floating point `1.5`, expected i64"},
      {"2.0", decode_text<int32_t>, "invalid type: floating point `2.0`, expected i32"},
      {"null", decode_text<int64_t>, "invalid type: null, expected i64"},
      {"-1", decode_text<uint32_t>, "invalid value: integer `-1`, expected u32"},
      {"3000000000", decode_text<int32_t>, "invalid value: integer `3000000000`, expected i32"},
      {"5", decode_text<std::string>, "invalid type: integer `5`, expected a string"},
      {"true", decode_text<std::string>, "invalid type: boolean `true`, expected a string"},
      {"[1]", decode_text<bool>, "invalid type: sequence, expected a boolean"},
      {"{}", decode_text<std::vector<std::string>>, "invalid type: map, expected a sequence"},
      {R"(["a",2])", decode_text<std::vector<std::string>>, "invalid type: integer `2`, expected a string"},
      {"7", decode_text<double>, "ok"},
      {"null", decode_text<std::optional<int64_t>>, "ok"},
      {R"("x")", decode_text<std::optional<int64_t>>, R"(invalid type: string "x", expected i64)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(Json::parse(c.json)), c.expected) << c.json;
}

struct Person {
  std::string name;
  std::optional<int64_t> age;
};

// For an array, the order of these calls is the order of the elements: `["Bo"]` fills name and
// leaves age empty. finish comes after both fields have been asked for, when surplus elements can
// be told, as in `["a",1,2]` with length 3. The 2 is the field count shown in the length message.
Result<Person> decode_person(const Json& v) {
  Person p;
  RecordReader r(v, "struct Person", 2);
  QTRY_VOID(r.required("name", p.name));
  QTRY_VOID(r.optional("age", p.age));
  QTRY_VOID(r.finish());
  return p;
}

TEST(JsonDecode, RecordsFromObjectsOrArrays) {
  // Keys may come in any order and an unknown key is ignored, whereas a surplus array element is
  // an error.
  auto from_obj = decode_person(Json::parse(R"({"age":3,"name":"Ann","extra":1})"));
  ASSERT_TRUE(from_obj);
  EXPECT_EQ(from_obj->name, "Ann");
  EXPECT_EQ(from_obj->age, 3);
  auto from_arr = decode_person(Json::parse(R"(["Bo"])"));
  ASSERT_TRUE(from_arr);
  EXPECT_EQ(from_arr->name, "Bo");
  EXPECT_FALSE(from_arr->age);

  EXPECT_EQ(decode_person(Json::parse(R"({"age":3})")).error().outermost(), "missing field `name`");
  EXPECT_EQ(decode_person(Json::parse("[]")).error().outermost(),
            "invalid length 0, expected struct Person with 2 elements");
  EXPECT_EQ(decode_person(Json::parse(R"(["a",1,2])")).error().outermost(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(decode_person(Json::parse("1")).error().outermost(),
            "invalid type: integer `1`, expected struct Person");
}

// The wording depends on how many names are allowed: one stands alone, two are joined by "or",
// three are listed after "one of".
TEST(JsonDecode, UnknownVariantLists) {
  EXPECT_EQ(unknown_variant("x", {"a"}).value().outermost(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}).value().outermost(), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}).value().outermost(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

TEST(ErrorChain, OutermostAndChain) {
  // Each context() wraps the error in a new outer layer, so the chain reads from the last context
  // added down to the root.
  Error e = Error("disk full").context("writing preview").context("ingest failed");
  EXPECT_EQ(e.outermost(), "ingest failed");
  EXPECT_EQ(e.chain(), "ingest failed: writing preview: disk full");
  EXPECT_EQ(e.root(), "disk full");
}

TEST(JsonParse, RecordsWhereEachValueStands) {
  JsonPlaces places;
  // Places are keyed by JSON pointer, where "~" is written ~0 and "/" is written ~1, so the key
  // `b/~` becomes /b~1~0. Ends are inclusive: "xy" with its quotes covers columns 11 to 14. The
  // five entries are the whole text, /a, its two elements and the empty object.
  auto r = parse_json("{\"a\": [1, \"xy\"],\n \"b/~\": {}}", places);
  ASSERT_TRUE(r);
  auto span = [&](const std::string& ptr) {
    auto it = places.find(ptr);
    if (it == places.end()) return std::string("none");
    return it->second.begin.text() + " - " + it->second.end.text();
  };
  EXPECT_EQ(span(""), "line 1 column 1 - line 2 column 11");
  EXPECT_EQ(span("/a"), "line 1 column 7 - line 1 column 15");
  EXPECT_EQ(span("/a/1"), "line 1 column 11 - line 1 column 14");
  EXPECT_EQ(span("/b~1~0"), "line 2 column 9 - line 2 column 10");
  EXPECT_EQ(places.size(), 5u);
}
