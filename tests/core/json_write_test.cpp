// The one-pass writer must write exactly what the JSON library's compact dump writes, and
// leave every refusal (invalid UTF-8) to the dump, so the error texts stay the library's.

#include "core/json_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace quillmar {
namespace {

// The expected text for the tests below. The strict handler makes the library throw type_error on
// invalid UTF-8 instead of replacing the bytes.
std::string dumped(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::strict);
}

TEST(JsonWrite, WritesWhatTheDumpWrites) {
  // The doubles cover signed zero, both ends of the range and the change to exponent form; NaN and
  // the infinities come out as null. The control-character string is given its length, 14, because
  // it holds a NUL at which a plain C string would end.
  std::vector<Json> values = {nullptr,
                              true,
                              false,
                              0,
                              -1,
                              std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<uint64_t>::max(),
                              0.0,
                              -0.0,
                              1.0,
                              0.1,
                              1e-7,
                              1e21,
                              1e22,
                              123456789012345680.0,
                              5e-324,
                              1.7976931348623157e308,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              Json::array(),
                              Json::object(),
                              "",
                              "plain",
                              "quote\" back\\slash /",
                              std::string("nul\0ctl\x01\x1f del\x7f", 14),
                              "tab\tnl\nret\rbs\bff\f",
                              "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7 \xF4\x8F\xBF\xBF",
                              Json::parse(R"({"b":[1,2.5,{"c":null}],"a":{"":[]},"\u00e9":"x"})")};
  // "z" is put in before "a" to show that members are written in insertion order. The byte 0B is a
  // control character without a short JSON escape.
  Json ordered = Json::object();
  ordered["z"] = 1;
  ordered["a"] = Json::array({"\x0b", 2});
  values.push_back(ordered);
  for (const auto& v : values) {
    std::string out;
    ASSERT_TRUE(write_json_compact(v, out)) << dumped(v);
    EXPECT_EQ(out, dumped(v));
  }
}

// Random trees of random doubles (any bit pattern), integers and strings of random bytes:
// written alike, or refused exactly when the dump refuses.
TEST(JsonWrite, RandomTreesWriteAsTheDumpOrAreLeftToIt) {
  // The fixed seed gives the same trees on every run, so a failure can be repeated.
  std::mt19937_64 rng(57);
  auto random_string = [&] {
    std::string s;
    const size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) {
      switch (rng() % 4) {
        case 0:
          s += static_cast<char>(rng() % 256);
          break;
        case 1:
          s += static_cast<char>(rng() % 0x20);
          break;
        case 2:
          // Picks one byte out of a two-, a three- and a four-byte character, nine bytes in all.
          // On its own such a byte is invalid; only a lucky run of picks makes a whole character.
          s += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7"[rng() % 9];
          break;
        default:
          s += static_cast<char>('a' + rng() % 26);
      }
    }
    return s;
  };
  std::function<Json(int)> random_value = [&](int depth) -> Json {
    // Below depth 3 only cases 0 to 4 can be drawn, which hold no children. This ends the
    // recursion: the deepest values stand at depth 4.
    switch (rng() % (depth > 3 ? 5 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return rng() % 2 == 0;
      case 2:
        return static_cast<int64_t>(rng());
      case 3: {
        double d;
        uint64_t bits = rng();
        // Copying the bits reaches every kind of double, NaN, infinities and subnormals included,
        // without an aliasing cast.
        std::memcpy(&d, &bits, sizeof d);
        // The other half are eighths from -125 to 124.875, short decimals that random bits would
        // hardly ever give.
        return rng() % 2 ? d : static_cast<double>(static_cast<int64_t>(rng() % 2000) - 1000) / 8;
      }
      case 4:
        return random_string();
      case 5: {
        Json a = Json::array();
        for (size_t i = rng() % 5; i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A key drawn twice overwrites the earlier value, so an object may end up with fewer
        // members than draws.
        for (size_t i = rng() % 5; i > 0; --i) o[random_string()] = random_value(depth + 1);
        return o;
      }
    }
  };
  int refused = 0;
  for (int i = 0; i < 5000; ++i) {
    const Json v = random_value(0);
    std::string out;
    bool written = write_json_compact(v, out);
    std::string expected;
    bool dump_refused = false;
    // Only type_error counts as a refusal; any other exception leaves the test and fails it.
    try {
      expected = dumped(v);
    } catch (const Json::type_error&) {
      dump_refused = true;
    }
    // The message uses the replacing dump, because the strict one would throw again on just the
    // trees that were refused.
    ASSERT_EQ(written, !dump_refused) << v.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (written) {
      ASSERT_EQ(out, expected);
    }
    refused += dump_refused;
  }
  // Both bounds keep the comparison meaningful: if nearly all trees went one way, the other
  // outcome would hardly be tested.
  EXPECT_GT(refused, 100) << "some trees must hold invalid UTF-8";
  EXPECT_LT(refused, 4900) << "and most must not";
}

TEST(JsonWrite, AnswerTextKeepsTheDumpsErrorText) {
  auto text = to_json_text(Json::array({"ok", "bad\xFF"}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().outermost(),
            "[json.exception.type_error.316] invalid UTF-8 byte at index 3: 0xFF");
  EXPECT_EQ(*to_json_text(Json{{"a", 1}, {"b", "\xC3\xA9"}}), "{\"a\":1,\"b\":\"\xC3\xA9\"}");
}

}  // namespace
}  // namespace quillmar
