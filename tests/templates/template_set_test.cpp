/*
 * Checks how a template set is read from text, written back and decoded from an already parsed
 * JSON value. The reader is lenient about form (key order, unknown keys, arrays for objects) but
 * strict about types, ranges and encoding, while the writer has one fixed form, so many inputs map
 * to the same output. Errors from text end with a line and column; errors from parsed values have
 * none. The last test ties the built-in set to the settings constant and to the row in a new
 * database.
 */
#include "templates/template_set.h"

#include <gtest/gtest.h>

#include <regex>

#include "db/settings_store.h"
#include "support/test_db.h"

using namespace quillmar;
using namespace quillmar::templates;

namespace {

// This is also the writer's exact form: no spaces between elements, and keys in the order version,
// joiner, fields.
constexpr const char* kEmptySet = R"({"version":1,"joiner":"; ","fields":[]})";

// Exactly one of the two pointers is set in each case, and the loop picks its branch by `written`.
struct ParseCase {
  std::string text;
  const char* written;  // the text written back; nullptr: the read fails
  const char* problem;  // on failure, a word the explanation must hold
};

bool names_a_place(const std::string& message) {
  // The "$" requires the place to be the last thing in the message.
  return std::regex_search(message, std::regex(" at line [0-9]+ column [0-9]+$"));
}

}  // namespace

TEST(TemplateSetText, ReadsStrictlyAndWritesTheFixedForm) {
  const std::string field = R"({"target":"Keywords","template":"{team}","enabled":true})";
  // The cases keep pointers into this string, so it must live until the loop ends.
  const std::string one_field = R"({"version":1,"joiner":"; ","fields":[)" + field + "]}";
  const ParseCase cases[] = {
      {kEmptySet, kEmptySet, nullptr},
      {" \n\t{\"fields\": [], \"joiner\": \"; \", \"version\": 1}\r\n ", kEmptySet, nullptr},
      {R"({"version":1,"extra":{"a":[1,{"b":null}]},"joiner":"; ","fields":[]})", kEmptySet,
       nullptr},
      {R"([1,"; ",[]])", kEmptySet, nullptr},
      {R"({"version":1,"joiner":"; ","fields":[["Keywords","{team}",true]]})", one_field.c_str(),
       nullptr},
      {R"({"version":1,"joiner":"; ","fields":[{"enabled":true,"x":0,"target":{"Keywords":null},"template":"{team}"}]})",
       one_field.c_str(), nullptr},
      {R"({"version":4294967295,"joiner":"","fields":[]})",
       R"({"version":4294967295,"joiner":"","fields":[]})", nullptr},
      {R"({"version":0,"joiner":"\u00e9\n","fields":[]})",
       "{\"version\":0,\"joiner\":\"\xc3\xa9\\n\",\"fields\":[]}", nullptr},

      {"", nullptr, "EOF"},
      {"   ", nullptr, "EOF"},
      {std::string(kEmptySet) + " x", nullptr, "trailing characters"},
      {std::string(kEmptySet) + " {}", nullptr, "trailing characters"},
      {R"({"version":1,"joiner":"; ","fields":[],})", nullptr, "trailing comma"},
      {R"({"version":4294967296,"joiner":"; ","fields":[]})", nullptr, "u32"},
      {R"({"version":-1,"joiner":"; ","fields":[]})", nullptr, "u32"},
      {R"({"version":1.5,"joiner":"; ","fields":[]})", nullptr, "floating point"},
      {R"({"version":"1","joiner":"; ","fields":[]})", nullptr, "invalid type"},
      {R"({"version":1,"joiner":null,"fields":[]})", nullptr, "invalid type: null"},
      {R"({"version":1,"joiner":"; ","fields":{}})", nullptr, "expected a sequence"},
      {R"({"version":1,"version":1,"joiner":"; ","fields":[]})", nullptr, "duplicate"},
      {R"({"version":1,"fields":[]})", nullptr, "missing field `joiner`"},
      {R"({"fields":[]})", nullptr, "missing field `version`"},
      {R"([1,"; "])", nullptr, "invalid length 2"},
      {R"([1,"; ",[],4])", nullptr, "invalid length 4"},
      {R"("set")", nullptr, "expected struct TemplateSet"},
      {R"({"version":1,"joiner":"; ","fields":[{"target":"keywords","template":"","enabled":true}]})",
       nullptr,
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, "
       "`PersonInImage`"},
      {R"({"version":1,"joiner":"; ","fields":[{"target":{"Keywords":1},"template":"","enabled":true}]})",
       nullptr, "invalid type: integer `1`"},
      {R"({"version":1,"joiner":"; ","fields":[{"target":7,"template":"","enabled":true}]})",
       nullptr, "invalid type: integer `7`"},
      {R"({"version":1,"joiner":"; ","fields":[{"target":"Keywords","enabled":true}]})", nullptr,
       "missing field `template`"},
      {R"({"version":1,"joiner":"; ","fields":[{"target":"Keywords","template":"","enabled":"yes"}]})",
       nullptr, "expected a boolean"},
      {R"({"version":1,"joiner":"; ","fields":[["Keywords",""]]})", nullptr,
       "expected struct FieldTemplate with 3 elements"},
  };
  for (const auto& c : cases) {
    auto set = parse_template_set(c.text);
    if (c.written) {
      // The ASSERT forms leave the test at the first wrong outcome; going on would read a value or
      // an error that is not there.
      ASSERT_TRUE(set) << c.text << " -> " << set.error().outermost();
      EXPECT_EQ(write_template_set(*set), c.written) << c.text;
      continue;
    }
    ASSERT_FALSE(set) << c.text;
    const std::string& message = set.error().outermost();
    EXPECT_NE(message.find(c.problem), std::string::npos) << c.text << " -> " << message;
    EXPECT_TRUE(names_a_place(message)) << c.text << " -> " << message;
  }
}

TEST(TemplateSetText, PlacesPointAtTheOffendingValue) {
  const std::pair<const char*, const char*> cases[] = {
      // the object's closing brace
      {R"({"version":1,"fields":[],"extra":true})", "missing field `joiner` at line 1 column 38"},
      // the end of the bad string, on the second line
      {"{\"version\":1,\"joiner\":\"; "
       "\",\n\"fields\":[{\"target\":\"keywords\",\"template\":\"\",\"enabled\":true}]}",
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, "
       "`PersonInImage` at line 2 column 30"},
      {R"({"version":-1,"joiner":"; ","fields":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      // the first problem in text order wins over a missing key
      {R"({"fields":[7]})",
       "invalid type: integer `7`, expected struct FieldTemplate at line 1 column 12"},
      {R"([1,"; "])",
       "invalid length 2, expected struct TemplateSet with 3 elements at line 1 column 8"},
  };
  for (const auto& [text, message] : cases) {
    auto set = parse_template_set(text);
    ASSERT_FALSE(set) << text;
    EXPECT_EQ(set.error().outermost(), message);
  }
}

// Bytes that are not UTF-8 are refused, not read as U+FFFD: the set written back would
// otherwise differ from the stored text.
TEST(TemplateSetText, TextThatIsNotUtf8IsRefused) {
  const std::pair<std::string, const char*> cases[] = {
      {"{\"version\":1,\"joiner\":\"\xff\",\"fields\":[]}",
       "invalid unicode code point at line 1 column 24"},
      {"{\"version\":1,\n\"joiner\":\"; \",\"fields\":[{\"target\":\"Keywords\",\"template\":"
       "\"caf\xc3\",\"enabled\":true}]}",
       "invalid unicode code point at line 2 column 61"},
  };
  for (const auto& [text, message] : cases) {
    auto set = parse_template_set(text);
    ASSERT_FALSE(set) << text;
    EXPECT_EQ(set.error().outermost(), message);
  }
  // The same lead byte with its continuation byte is valid and reaches the joiner unchanged.
  auto fine = parse_template_set("{\"version\":1,\"joiner\":\"\xc3\xa9\",\"fields\":[]}");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->joiner, "\xc3\xa9");
}

TEST(TemplateSetText, PageValuesReadByTheSameRulesWithoutPlaces) {
  // A parsed value no longer knows where it stood in the text, so these messages are compared
  // whole, with no line and column. The array form of a field and free key order still work.
  auto ok = decode_template_set(
      Json::parse(R"({"fields":[["PersonInImage","{person_name}",false]],"version":2,
                                                "joiner":"|"})"));
  ASSERT_TRUE(ok) << ok.error().outermost();
  EXPECT_EQ(*ok, (TemplateSet{2, "|", {{StampTarget::PersonInImage, "{person_name}", false}}}));

  auto bad = decode_template_set(Json::parse(R"({"version":1,"joiner":"; "})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "missing field `fields`");
  EXPECT_EQ(decode_template_set(Json(nullptr)).error().outermost(),
            "invalid type: null, expected struct TemplateSet");
}

TEST(TemplateSetText, BuiltInSetWritesAsTheSeed) {
  // The comparison is of text, so a change to the built-in set, to the writer's form or to the
  // constant needs the others to follow.
  EXPECT_EQ(write_template_set(builtin_template_set()), db::settings::kDefaultStampTemplatesJson);
  quillmar::testing::TestDb db;
  // The test inserts nothing, so this row comes from setting up the database.
  auto seeded = db.pool().writer()->query_one(
      "SELECT value FROM settings WHERE key = 'default_stamp_templates'",
      [](db::Statement& st) { return st.text(0); });
  ASSERT_TRUE(seeded);
  EXPECT_EQ(*seeded, db::settings::kDefaultStampTemplatesJson);
  // Reading the stored text must lead back to an equal set, which closes the circle from value to
  // text and back.
  auto read = parse_template_set(*seeded);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, builtin_template_set());
}
