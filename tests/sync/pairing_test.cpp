// The pairing payload, its QR code as SVG, and replacing the token.

#include <gtest/gtest.h>

#include <regex>

#include "commands/catalog_sync/commands.h"
#include "sync/device_name.h"
#include "sync/local_address.h"
#include "sync/pairing_qr.h"
#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::testing;
namespace cs = quillmar::sync;

namespace {

// Adds the bools as 0 or 1. The result is compared with count_subpaths() to show that each dark
// module is drawn exactly once.
size_t count_dark(const cs::QrMatrix& m) {
  size_t n = 0;
  for (bool d : m.dark) n += d;
  return n;
}

// Counts every capital M in the whole document, not just in the path data. That works because the
// fixed markup around the path has no capital M; adding one to the SVG header would throw the
// count off.
size_t count_subpaths(const std::string& svg) {
  size_t n = 0;
  for (size_t p = svg.find('M'); p != std::string::npos; p = svg.find('M', p + 1)) ++n;
  return n;
}

}  // namespace

// The quiet zone is 4 modules on each side, so the first module starts at 4 * 22 = 88 and the
// diagonal neighbour at 110. Both dark modules appear as their own closed square, and the whole
// string is compared, so a change of attribute order or spacing fails here.
TEST(SyncQrSvg, RendersAHandMadeMatrixExactly) {
  cs::QrMatrix m;
  m.size = 2;
  m.dark = {true, false, false, true};
  // 10 modules across with the quiet zone: u = 22 gives 220.
  EXPECT_EQ(cs::render_qr_svg(m),
            "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
            "version=\"1.1\" "
            "width=\"220\" height=\"220\" viewBox=\"0 0 220 220\" "
            "shape-rendering=\"crispEdges\"><rect x=\"0\" "
            "y=\"0\" width=\"220\" height=\"220\" fill=\"#fff\"/><path fill=\"#000\" "
            "d=\"M88 88h22v22H88V88M110 110h22v22H110V110\"/></svg>");
}

TEST(SyncQrSvg, VersionOneAndVersionEightHaveTheirSizes) {
  struct Case {
    std::string data;
    int modules, unit, side;
  };
  // The side is (modules + 8) * unit, the 8 being both quiet zones: (21 + 8) * 8 = 232 and (49 +
  // 8) * 4 = 228.
  const Case cases[] = {
      {"HELLO", 21, 8, 232},
      // 130 bytes of lower-case JSON need version 8 at level M.
      {"{\"host\":\"192.168.1.20\",\"name\":\"studio\",\"port\":48152,\"token\":\"" +
           std::string(64, 'a') + "\",\"v\":1,\"pad\":\"xxxxx\"}",
       49, 4, 228},
  };
  for (const auto& c : cases) {
    auto m = cs::encode_qr(c.data);
    ASSERT_TRUE(m) << m.error().chain();
    EXPECT_EQ(m->size, c.modules) << c.data;
    std::string svg = cs::render_qr_svg(*m);
    std::string s = std::to_string(c.side);
    EXPECT_NE(
        svg.find("width=\"" + s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s + "\""),
        std::string::npos);
    // One subpath per dark module: merging neighbours into longer runs would break this equality
    // even if the picture looked the same.
    EXPECT_EQ(count_subpaths(svg), count_dark(*m));
    // The top-left finder pattern's corner module sits right inside the quiet zone.
    std::string q = std::to_string(4 * c.unit), u = std::to_string(c.unit);
    // With a unit of 8 this looks for "M32 32h8v8H32V32M". The closing M shows that the next
    // module starts a new subpath instead of extending the first.
    EXPECT_NE(svg.find("d=\"M" + q + " " + q + "h" + u + "v" + u + "H" + q + "V" + q + "M"),
              std::string::npos);
    EXPECT_EQ(svg.find_first_of("\n\t"), std::string::npos);
    // Finder patterns: the three 7x7 corners are dark-ringed.
    for (auto [x0, y0] : {std::pair{0, 0}, {m->size - 7, 0}, {0, m->size - 7}})
      for (int i = 0; i < 7; ++i) {
        // For size 21 the corners are (0,0), (14,0) and (0,14). The loop walks the top row and
        // left column of each pattern, then checks its dark centre and the light ring just inside
        // the border.
        EXPECT_TRUE(m->at(x0 + i, y0));
        EXPECT_TRUE(m->at(x0, y0 + i));
        EXPECT_TRUE(m->at(x0 + 3, y0 + 3));
        EXPECT_FALSE(m->at(x0 + 1, y0 + 1));
      }
  }
}

TEST(SyncQrSvg, LowerCaseIsKeptAndTooMuchDataIsRefused) {
  auto lower = cs::encode_qr("abc");
  auto upper = cs::encode_qr("ABC");
  ASSERT_TRUE(lower && upper);
  EXPECT_NE(lower->dark, upper->dark) << "letters are encoded case-sensitively";
  // A QR code holds at most 2953 bytes in byte mode, even at the lowest correction level, so 3000
  // lower-case letters fit no version.
  auto too_long = cs::encode_qr(std::string(3000, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().outermost(), "data too long");
}

// Compared as text, not as parsed JSON, so key order counts too. Quotes and backslashes are
// escaped, while the non-ASCII letter stays as raw UTF-8.
TEST(SyncPairingPayload, KeysInOrderNumbersAsNumbersNamesEscaped) {
  EXPECT_EQ(
      cs::pairing_payload("10.0.0.5", "Ann's \"Mac\" \\ Ümlaut", 48152, "ab"),
      R"({"host":"10.0.0.5","name":"Ann's \"Mac\" \\ Ümlaut","port":48152,"token":"ab","v":1})");
}

class SyncPairing : public SyncFixture {};

TEST_F(SyncPairing, TheQrCommandMakesTheTokenOnceAndKeepsIt) {
  // Must exist before the first call, because the record about the missing token is written there
  // and the count at the end covers both calls.
  LogCapture logs;
  auto first = call(commands::cmd_catalog_sync_qr, "catalog_sync_qr", Json::object());
  ASSERT_TRUE(first) << first.error().chain();
  std::vector<std::string> keys;
  // Iteration has to follow insertion order: a JSON type that sorts its keys would give "payload"
  // before "svg".
  for (auto it = first->begin(); it != first->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"svg", "payload"}));
  std::string payload = (*first)["payload"];
  std::string token = stored_token();
  // The payload names port 48152 although the fixture configures port 0 and nothing is listening.
  EXPECT_EQ(payload,
            cs::pairing_payload(cs::discover_local_ipv4(), cs::local_device_name(), 48152, token));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ((*first)["svg"], cs::render_qr_svg(*cs::encode_qr(payload)));

  auto second = call(cmd_catalog_sync_qr, "catalog_sync_qr", Json::object());
  EXPECT_EQ((*second)["payload"], payload);
  EXPECT_EQ(logs.count_containing("no stored pairing token"), 1u);
  EXPECT_FALSE(cs::current_sync_status().running) << "the QR code needs no server";
}

TEST_F(SyncPairing, RegenerateWhileRunningRefusesTheOldToken) {
  uint16_t port = start();
  std::string old_token = stored_token();
  // Shows that the old token worked before the change, so the 401 further down can only come from
  // the replacement.
  ASSERT_EQ(sync_get(port, "/ids", old_token).status, 200);

  auto regen =
      call(commands::cmd_catalog_sync_regenerate, "catalog_sync_regenerate", Json::object());
  ASSERT_TRUE(regen) << regen.error().chain();
  // The payload is itself JSON inside a string, so it needs a second parse to reach the token.
  std::string new_token = (*parse_json((*regen)["payload"].get<std::string>()))["token"];
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(new_token, stored_token());
  ASSERT_TRUE(cs::current_sync_status().running);
  // The fixture listens on port 0, so a restart may land on another port; the port has to be read
  // again after regenerating.
  uint16_t now = cs::catalog_sync_listening_port();
  EXPECT_EQ(sync_get(now, "/ids", old_token).status, 401);
  EXPECT_EQ(sync_get(now, "/ids", new_token).status, 200);
}

TEST_F(SyncPairing, RegenerateWhileStoppedOnlyReplacesTheToken) {
  // Creates a token without starting a server, so there is an old value to compare with.
  std::string old_token = *cs::get_or_create_pairing_token();
  auto regen = cs::regenerate_pairing(app());
  ASSERT_TRUE(regen);
  EXPECT_NE(stored_token(), old_token);
  EXPECT_FALSE(cs::current_sync_status().running);
}

TEST_F(SyncPairing, ARegenerationThatCannotBeStoredKeepsTheOldTokenEverywhere) {
  uint16_t port = start();
  std::string old_token = stored_token();
  std::filesystem::path file = dir() / "secrets.dat";
  std::filesystem::remove(file);
  // A directory with the name of the secrets file makes the write fail whatever rights the test
  // runs with. The old token must still be readable afterwards, although its file is gone.
  std::filesystem::create_directory(file);
  auto regen = cs::regenerate_pairing(app());
  ASSERT_FALSE(regen);
  EXPECT_EQ(regen.error().outermost(), "writing " + file.string());
  EXPECT_EQ(stored_token(), old_token) << "the next QR code shows the token the server accepts";
  EXPECT_EQ(cs::catalog_sync_listening_port(), port) << "not restarted";
  EXPECT_EQ(sync_get(port, "/ids", old_token).status, 200);
}
