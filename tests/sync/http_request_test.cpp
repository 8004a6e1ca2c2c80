/*
 * Feeds literal request bytes to a RequestParser and checks where it ends up: the parsed request
 * when Complete, the HTTP status when Failed, NeedMore while body bytes are missing. The requests
 * go through parse(), which can cut them into small pieces, because a network read may end at any
 * byte and the result must not depend on that. Each call builds its own parser, so no test
 * inherits state from another.
 */
#include "sync/http_request.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmar::sync;
using State = RequestParser::State;

namespace {

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once).
RequestParser parse(const std::string& bytes, size_t chunk = 0, RequestLimits limits = {}) {
  RequestParser p(limits);
  if (chunk == 0) {
    p.feed(bytes);
  } else {
    // Feeding goes on after the parser is Complete or Failed, so either state has to survive
    // further bytes.
    for (size_t i = 0; i < bytes.size(); i += chunk)
      p.feed(std::string_view(bytes).substr(i, chunk));
  }
  return p;
}

}  // namespace

TEST(SyncHttpRequest, ReadsRequestLineAndHeadersInOrder) {
  const std::string req =
      "GET /manifest?limit=5 HTTP/1.1\r\nHost: x\r\nX-Catalog-Token:  abc \r\nx-catalog-token: "
      "def\r\n\r\n";
  // Pieces of one byte split each CRLF and header name; 2, 3 and 7 move the cuts elsewhere.
  for (size_t chunk : {0, 1, 2, 3, 7}) {
    auto p = parse(req, chunk);
    ASSERT_EQ(p.state(), State::Complete) << chunk;
    EXPECT_EQ(p.request().method, "GET");
    EXPECT_EQ(p.request().target, "/manifest?limit=5");
    EXPECT_EQ(p.request().version, "HTTP/1.1");
    // Names that differ only in case stay two entries, in arrival order, and the spaces around
    // "abc" are trimmed.
    ASSERT_EQ(p.request().headers.size(), 3u);
    EXPECT_EQ(p.request().headers[1].name, "X-Catalog-Token");
    EXPECT_EQ(p.request().headers[1].value, "abc");
    EXPECT_EQ(p.request().headers[2].value, "def");
  }
}

TEST(SyncHttpRequest, AcceptsBareLineFeedsLeadingBlankLinesAndHttp10) {
  auto p = parse("\r\n\nPOST /ping HTTP/1.0\nA: 1\n\n");
  ASSERT_EQ(p.state(), State::Complete);
  EXPECT_EQ(p.request().method, "POST");
  EXPECT_EQ(p.request().version, "HTTP/1.0");
  ASSERT_EQ(p.request().headers.size(), 1u);
}

TEST(SyncHttpRequest, KeepsTheTargetByteForByte) {
  // %61 is not decoded, the malformed %zz is not refused, and bytes above 0x7F pass.
  auto p = parse("GET /m%61nifest/\xC3\xA9?a=%zz HTTP/1.1\r\n\r\n");
  ASSERT_EQ(p.state(), State::Complete);
  EXPECT_EQ(p.request().target, "/m%61nifest/\xC3\xA9?a=%zz");
}

TEST(SyncHttpRequest, CountsAndDropsTheBody) {
  // Fifteen bytes follow the head but 10 are declared, so EXTRA must not raise body_bytes.
  const std::string req = "POST /ping HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789EXTRA";
  for (size_t chunk : {0, 1, 4}) {
    auto p = parse(req, chunk);
    ASSERT_EQ(p.state(), State::Complete) << chunk;
    EXPECT_EQ(p.request().body_bytes, 10u);
  }
  auto partial = parse("POST /ping HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
  EXPECT_EQ(partial.state(), State::NeedMore);
}

TEST(SyncHttpRequest, RefusesMalformedAndOversizedRequests) {
  struct Case {
    std::string bytes;
    int status;
  };
  // The NUL case passes its length, 20 + 4 + 4 = 28, because a plain literal would end at the NUL.
  // Twenty nines do not fit in 64 bits and count as malformed (400), while 65537 is a valid number
  // over the default limit (413).
  const Case cases[] = {
      {"GET /ping\r\n\r\n", 400},            // no version
      {"GET  /ping HTTP/1.1\r\n\r\n", 400},  // empty target
      {"GET /pi ng HTTP/1.1\r\n\r\n", 400},  // space inside the target
      {"G(T /ping HTTP/1.1\r\n\r\n", 400},   // method is no token
      {"GET /ping HTTP/1.1 \r\n\r\n", 400},
      {"GET /ping HTTP/2.0\r\n\r\n", 505},
      {"GET /ping FTP/1.0\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nA: 1\r2\r\n\r\n", 400},  // bare CR
      {std::string("GET /ping HTTP/1.1\r\nA: \0\r\n\r\n", 28), 400},
      {"GET /ping HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET /ping HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
      {"GET /ping HTTP/1.1\r\nX: " + std::string(17000, 'a') + "\r\n\r\n", 431},
      {"GET /" + std::string(17000, 'a'), 431},  // no end of head in sight
  };
  for (const auto& c : cases) {
    for (size_t chunk : {0, 5}) {
      auto p = parse(c.bytes, chunk);
      ASSERT_EQ(p.state(), State::Failed) << c.bytes.substr(0, 60) << " chunk " << chunk;
      EXPECT_EQ(p.failure().status, c.status) << c.bytes.substr(0, 60);
    }
  }
}

TEST(SyncHttpRequest, HeaderCountAndSizeLimitsAreExact) {
  RequestLimits limits;
  limits.max_headers = 3;
  limits.max_head_bytes = 64;
  // At 36 and 42 bytes both heads stay under 64, so the header count alone decides.
  std::string three = "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
  EXPECT_EQ(parse(three, 0, limits).state(), State::Complete);
  std::string four = "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n";
  EXPECT_EQ(parse(four, 0, limits).failure().status, 431);

  // A head of exactly the limit passes; one byte more does not.
  std::string base = "GET / HTTP/1.1\r\nX: ";
  // The base takes 19 bytes and the closing CRLFs 4, which leaves 41 letters for a head of 64 and
  // 42 for 65.
  std::string fits = base + std::string(64 - base.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 64u);
  EXPECT_EQ(parse(fits, 0, limits).state(), State::Complete);
  // Byte by byte, the limit has to hold for the running total, not for a single feed.
  EXPECT_EQ(parse(fits, 1, limits).state(), State::Complete);
  std::string over = base + std::string(64 - base.size() - 3, 'a') + "\r\n\r\n";
  EXPECT_EQ(parse(over, 0, limits).failure().status, 431);
  EXPECT_EQ(parse(over, 1, limits).failure().status, 431);
}
