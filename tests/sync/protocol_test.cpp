// The wire protocol as the phone sees it, over a real loopback connection.

#include <gtest/gtest.h>

#include "sync/device_name.h"
#include "sync/http_response.h"
#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::testing;

namespace {

// The explicit length is needed because the text contains a NUL: 7 characters, the NUL and two
// high bytes make 10. Without it the string would end after "THUMB-1".
const std::string kThumb1("THUMB-1\0\xff\xd8", 10);
// 300010 bytes in all, so the exact comparison also covers a body far longer than the thumbnail's.
const std::string kPreview1 = "PREVIEW-1-" + std::string(300000, 'p');

// Seeds three assets that differ in how complete their rows are, then starts the server. Ids,
// labels and timestamps here are repeated in asset1() to asset3() and in the case table, so they
// have to change together.
class SyncProtocol : public SyncFixture {
 protected:
  void SetUp() override {
    // Two volumes share a label; the third is offline (no mount path).
    int64_t v1 = add_volume("Card A", std::string("/nonexistent/a"));
    int64_t v2 = add_volume("Card A", std::string("/nonexistent/b"));
    int64_t v3 = add_volume("Backup", std::nullopt);
    // Asset 1 has valid lists, its keywords padded with spaces. The others hold lists that must
    // come out empty: a bare word, an array with a number, and an array followed by extra text.
    // Assets 1 and 2 share a timestamp, so paging between them depends on the id.
    exec(
        "INSERT INTO cat_assets (id, content_hash, capture_at, width, height, rating, people, "
        "keywords, "
        "updated_at) VALUES (1, '" +
        hash_of("a1") +
        "', 1714557600, 4000, 3000, 3, '[\"Ann\",\"Bo\"]', "
        "' [\"team\"] ', '2024-05-01 10:00:00'), "
        "(2, '" +
        hash_of("a2") +
        "', NULL, NULL, NULL, 0, 'Ann', '[1]', '2024-05-01 10:00:00'), "
        "(3, '" +
        hash_of("a3") + "', NULL, NULL, NULL, 0, '[\"x\"] trailing', NULL, '2024-05-02 08:00:00')");
    // Asset 1 has three candidates for its file name. The manifest is expected to show the raw
    // file in "a/b", not the jpeg beside it and not the original on the offline volume. Asset 3
    // has only an offline copy and still gets its name from it.
    add_instance(1, v1, "a/b/IMG_1.JPG", 10, "jpeg");
    add_instance(1, v2, "a/b/IMG_1.CR2", 10, "raw");
    add_instance(1, v3, "c/IMG_1.CR2", 10, "original");
    add_instance(3, v3, "c.jpg", 10, "original");
    write_file(dir() / "d" / "t1.jpg", kThumb1);
    write_file(dir() / "d" / "p1.jpg", kPreview1);
    add_derivative(1, "thumb", (dir() / "d" / "t1.jpg").string(), 10, 512, 80);
    add_derivative(1, "preview", (dir() / "d" / "p1.jpg").string(), 10, 2048, 80);
    // The row exists but the file does not: the manifest still reports has_preview as true, while
    // /preview/2 answers 404. With no size recorded, preview_gen is null.
    add_derivative(2, "preview", (dir() / "d" / "missing.jpg").string(), 10, std::nullopt, 80);
    add_derivative(3, "thumb", (dir() / "d" / "missing.jpg").string());
    port_ = start();
    // Read after start(), because stored_token() fails the test when no token is stored yet.
    token_ = stored_token();
  }

  uint16_t port_ = 0;
  std::string token_;
};

// Three instances give two volume names, since the shared label "Card A" is listed once. The
// preview_gen value "2048q80" joins the size 2048 and quality 80 recorded for the preview.
std::string asset1() {
  return R"({"id":1,"content_hash":")" + hash_of("a1") +
         R"(","capture_at":1714557600,"width":4000,"height":3000,"rating":3,"filename":"IMG_1.CR2",)"
         R"("folder":"a/b","people":["Ann","Bo"],"keywords":["team"],"volumes":["Backup","Card A"],)"
         R"("has_preview":true,"preview_gen":"2048q80","updated_at":"2024-05-01 10:00:00"})";
}
// An asset without any instance has empty strings for file name and folder, not null, whereas
// missing numbers are null.
std::string asset2() {
  return R"({"id":2,"content_hash":")" + hash_of("a2") +
         R"(","capture_at":null,"width":null,"height":null,"rating":0,"filename":"","folder":"",)"
         R"("people":[],"keywords":[],"volumes":[],"has_preview":true,"preview_gen":null,)"
         R"("updated_at":"2024-05-01 10:00:00"})";
}
// Its only derivative is a thumb, so has_preview is false. A file at the top of the volume has an
// empty folder.
std::string asset3() {
  return R"({"id":3,"content_hash":")" + hash_of("a3") +
         R"(","capture_at":null,"width":null,"height":null,"rating":0,"filename":"c.jpg","folder":"",)"
         R"("people":[],"keywords":[],"volumes":["Backup"],"has_preview":false,"preview_gen":null,)"
         R"("updated_at":"2024-05-02 08:00:00"})";
}
// The cursor arguments are pasted in as raw JSON: a timestamp must bring its own quotes, and null
// is passed as the bare word.
std::string page(const std::vector<std::string>& assets, const std::string& next_ts,
                 const std::string& next_id, bool more) {
  std::string out = "{\"assets\":[";
  for (size_t i = 0; i < assets.size(); ++i) out += (i ? "," : "") + assets[i];
  return out + "],\"next_ts\":" + next_ts + ",\"next_id\":" + next_id +
         ",\"has_more\":" + (more ? "true" : "false") + "}";
}

TEST_F(SyncProtocol, PathsHeadersAndQueriesGiveExactAnswers) {
  const std::string tok = "x-catalog-token: " + token_;
  std::string upper = token_;
  // The cast to unsigned char keeps toupper() defined for characters with the high bit set.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string bad_token = R"({"error":"bad token"})";
  const std::string unknown = R"({"error":"unknown endpoint"})";
  const std::string bad_id = R"({"error":"bad id"})";
  const std::string not_found = R"({"error":"not found"})";
  const std::string ping =
      R"({"app":"harrowick-desktop-catalog","version":"0.1.1","device_name":)" +
      Json(sync::local_device_name()).dump() + R"(,"asset_count":3})";
  // The cursor repeats the timestamp and id of the last asset on the page, which the client sends
  // back as since_ts and since_id.
  const std::string all =
      page({asset1(), asset2(), asset3()}, "\"2024-05-02 08:00:00\"", "3", false);
  // Expected for a limit of 1, and also for 0 and -5, which are raised to 1.
  const std::string first = page({asset1()}, "\"2024-05-01 10:00:00\"", "1", true);
  const std::string empty = page({}, "null", "null", false);

  // The method stands last with a default, so only the rows that need another one have to name it.
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;
    std::string method = "GET";
  };
  // A page holds the rows after the pair (since_ts, since_id): with 10:00:00 and id 1, asset 2
  // follows by its larger id and asset 3 by its later time. Without since_ts the id is ignored,
  // and an id that is no number leaves all rows of that timestamp in. A limit that is no number
  // falls back to the default. Of repeated token headers the first one counts, right or wrong.
  const std::vector<Case> cases = {
      // The token comes first, whatever the path.
      {"/ping", {}, 401, bad_token},
      {"/nothing", {}, 401, bad_token},
      {"/ping", {"x-catalog-token: " + upper}, 401, bad_token},
      {"/ping", {"x-catalog-token: " + token_.substr(1)}, 401, bad_token},
      {"/ping", {"x-catalog-token: " + token_ + "0"}, 401, bad_token},
      {"/ping", {"x-catalog-token:"}, 401, bad_token},
      {"/ping", {"x-catalog-token: wrong", tok}, 401, bad_token},
      {"/ping", {"x-catalog-tokens: " + token_}, 401, bad_token},
      {"/ping", {tok, "x-catalog-token: wrong"}, 200, ping},
      {"/ping", {"X-Catalog-Token: " + token_}, 200, ping},
      {"/ping", {"X-CATALOG-TOKEN:\t" + token_ + " "}, 200, ping},
      {"/ping?x=1", {tok}, 200, ping},
      {"/ping", {tok}, 200, ping, "DELETE"},
      // Paths byte for byte.
      {"/ping/", {tok}, 404, unknown},
      {"/PING", {tok}, 404, unknown},
      {"/m%61nifest", {tok}, 404, unknown},
      {"/thumb", {tok}, 404, unknown},
      {"/preview", {tok}, 404, unknown},
      {"/", {tok}, 404, unknown},
      {"*", {tok}, 404, unknown},
      {"/ids", {tok}, 200, "[1,2,3]"},
      {"/ids?limit=1", {tok}, 200, "[1,2,3]"},
      // Ids of thumbs and previews.
      {"/thumb/", {tok}, 400, bad_id},
      {"/preview/", {tok}, 400, bad_id},
      {"/thumb/12abc", {tok}, 400, bad_id},
      {"/thumb/12/", {tok}, 400, bad_id},
      {"/thumb/+", {tok}, 400, bad_id},
      {"/thumb/%31", {tok}, 400, bad_id},
      {"/thumb/99999999999999999999", {tok}, 400, bad_id},
      {"/thumb/1", {tok}, 200, kThumb1},
      {"/thumb/+1", {tok}, 200, kThumb1},
      {"/thumb/1?size=big", {tok}, 200, kThumb1},
      {"/thumb/001", {tok}, 200, kThumb1},
      {"/preview/1", {tok}, 200, kPreview1},
      {"/thumb/-3", {tok}, 404, not_found},
      {"/thumb/0", {tok}, 404, not_found},
      {"/thumb/2", {tok}, 404, not_found},  // no thumb recorded
      {"/thumb/3", {tok}, 404, not_found},  // its file is gone
      {"/preview/2", {tok}, 404, not_found},
      {"/preview/3", {tok}, 404, not_found},
      // Manifest queries.
      {"/manifest", {tok}, 200, all},
      {"/manifest?limit=0", {tok}, 200, first},
      {"/manifest?limit=-5", {tok}, 200, first},
      {"/manifest?limit=1&limit=20", {tok}, 200, first},
      {"/manifest?limit&limit=1", {tok}, 200, first},
      {"/manifest?limit=abc", {tok}, 200, all},
      {"/manifest?limit=", {tok}, 200, all},
      {"/manifest?limit=100000", {tok}, 200, all},
      {"/manifest?limit=3", {tok}, 200, all},  // exactly `limit` left: no more
      {"/manifest?limit=2",
       {tok},
       200,
       page({asset1(), asset2()}, "\"2024-05-01 10:00:00\"", "2", true)},
      {"/manifest?since_id=5", {tok}, 200, all},
      {"/manifest?since_ts=2024-05-01+10%3A00%3A00&since_id=1",
       {tok},
       200,
       page({asset2(), asset3()}, "\"2024-05-02 08:00:00\"", "3", false)},
      {"/manifest?since_ts=2024-05-01%2010:00:00&since_id=abc", {tok}, 200, all},
      {"/manifest?since_ts=2024-05-01+10:00:00&since_id=2",
       {tok},
       200,
       page({asset3()}, "\"2024-05-02 08:00:00\"", "3", false)},
      {"/manifest?since_ts=2024-05-02+08:00:00&since_id=3", {tok}, 200, empty},
      {"/manifest?since_ts=%FF", {tok}, 200, empty},  // U+FFFD sorts after every date
  };
  for (const auto& c : cases) {
    // Each case uses its own connection, because raw_exchange() reads until the server closes.
    RawReply r = raw_exchange(port_, get_request(c.target, c.headers, c.method));
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    // Only a successful thumb or preview is a JPEG; a 400, 401 or 404 on the same paths carries a
    // JSON error.
    std::string type = c.status == 200 && c.target.rfind("/thumb/", 0) == 0 ? "image/jpeg"
                       : c.status == 200 && c.target.rfind("/preview/", 0) == 0
                           ? "image/jpeg"
                           : "application/json";
    // Matches both headers in one string, so Connection has to follow Content-Type directly.
    EXPECT_NE(r.head.find("\r\nContent-Type: " + type + "\r\nConnection: close\r\n"),
              std::string::npos)
        << c.target << "\n"
        << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(r.head.find("\r\nDate: "), std::string::npos);
  }
}

TEST_F(SyncProtocol, HeadGetsTheHeadAlone) {
  RawReply r = raw_exchange(port_, get_request("/thumb/1", {"x-catalog-token: " + token_}, "HEAD"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // 10 is the size of kThumb1: the length describes the body a GET would receive, although none is
  // sent.
  EXPECT_NE(r.head.find("Content-Length: 10\r\n"), std::string::npos);
}

TEST_F(SyncProtocol, ABadRowFailsTheWholePageWithAServerError) {
  // SQLite keeps text that is no number as text even in an integer column, so the insert succeeds
  // and the failure only shows when the row is read. The row sorts last, yet the three good rows
  // before it are not sent either.
  exec("INSERT INTO cat_assets (id, content_hash, capture_at, updated_at) VALUES (4, '" +
       hash_of("a4") + "', 'yesterday', '2024-06-01 00:00:00')");
  RawReply r = sync_get(port_, "/manifest", token_);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"Invalid column type Text at index: 2, name: capture_at"})");
  // The other paths never fail on the database.
  EXPECT_EQ(sync_get(port_, "/ids", token_).body, "[1,2,3,4]");
}

// With the tables gone, /ids answers an empty list and /ping a count of 0, and a thumb is simply
// not found. Only the manifest reports the database error, so a client can't take the failure for
// an empty catalogue.
TEST_F(SyncProtocol, DatabaseFailuresNeverFailPingOrIds) {
  exec("DROP TABLE cat_derivatives; DROP TABLE cat_file_instances; DROP TABLE cat_assets;");
  EXPECT_EQ(sync_get(port_, "/ids", token_).body, "[]");
  RawReply ping = sync_get(port_, "/ping", token_);
  EXPECT_EQ(ping.status, 200);
  EXPECT_NE(ping.body.find(R"("asset_count":0})"), std::string::npos);
  RawReply manifest = sync_get(port_, "/manifest", token_);
  EXPECT_EQ(manifest.status, 500);
  EXPECT_EQ(manifest.body, R"({"error":"no such table: cat_assets"})");
  EXPECT_EQ(sync_get(port_, "/thumb/1", token_).body, R"({"error":"not found"})");
}

TEST(SyncErrorBody, QuotesBecomeApostrophesAndTheRestIsEscaped) {
  auto r = sync::error_response(500, "near \"x\": syntax \\ error\n\x01");
  EXPECT_EQ(r.body, R"({"error":"near 'x': syntax \\ error\n\u0001"})");
}

}  // namespace
