/*
 * Exercises the FTP client from the reply parser up to whole uploads, in three layers. The parser
 * tests work on plain byte strings; the FakeServerTest cases script single server answers and
 * compare the exact command lines the client sent; the RealServerTest cases upload over plain and
 * TLS connections and read the files back from the server's folder. Error texts are compared as
 * whole chains, outermost message first, so a changed wording or an added layer of context in the
 * client fails here.
 */
#include "ftp/client.h"

#include <gtest/gtest.h>

#include "commands/delivery/passwords.h"
#include "ftp/fake_ftp_server.h"
#include "ftp/real_server.h"
#include "ftp/reply.h"
#include "support/temp_dir.h"

namespace quillmar::ftp {

using namespace quillmar::commands;
namespace {

using testing::FakeFtpServer;
using Lines = std::vector<std::string>;

TEST(FtpReplyParser, RepliesAndPassiveAnswers) {
  struct Case {
    std::string bytes;
    ReplyParse state;
    int code;
    std::string text;
    // Bytes taken from the front of the input. "220 ready\nNEXT" uses 10, which leaves "NEXT" in
    // place for the next reply.
    size_t consumed;
  } cases[] = {
      {"220 ready\r\n", ReplyParse::Complete, 220, "ready", 11},
      {"220 ready\nNEXT", ReplyParse::Complete, 220, "ready", 10},
      {"200\r\n", ReplyParse::Complete, 200, "", 5},
      {"220-Welcome\r\n 220 not the end\r\n220-still not\r\n220 done\r\n", ReplyParse::Complete,
       220, "Welcome  220 not the end 220-still not done", 56},
      {"220-Welcome\r\n", ReplyParse::Incomplete, 0, "", 0},
      {"220 rea", ReplyParse::Incomplete, 0, "", 0},
      {"hello\r\n", ReplyParse::Invalid, 0, "", 0},
      {"22 short\r\n", ReplyParse::Invalid, 0, "", 0},
      {"220x\r\n", ReplyParse::Invalid, 0, "", 0},
      {"099 low\r\n", ReplyParse::Invalid, 0, "", 0},
      {std::string(kMaxReplyBytes + 1, 'x'), ReplyParse::Invalid, 0, "", 0},
  };
  // A multi-line reply ends only at a line with the same code followed by a space. The indented "
  // 220 not the end" and "220-still not" therefore count as text, and the lines are joined with
  // single spaces: 13 + 18 + 15 + 10 = 56 bytes used.
  for (const auto& c : cases) {
    FtpReply r;
    size_t used = 0;
    EXPECT_EQ(parse_reply(c.bytes, r, used), c.state) << c.bytes.substr(0, 40);
    // Code, text and count are compared only for a complete reply; for the other states the
    // table's zeros are fillers.
    if (c.state != ReplyParse::Complete) continue;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(used, c.consumed);
  }

  // The last two of the six numbers are the port's high and low byte: 195 * 256 + 80 = 50000.
  // Parentheses are optional, as the next check shows, but a number above 255 or fewer than six
  // numbers gives no port.
  EXPECT_EQ(parse_pasv_port("Entering Passive Mode (127,0,0,1,195,80)."), 195 * 256 + 80);
  EXPECT_EQ(parse_pasv_port("=10,1,2,3,0,21"), 21);
  for (const char* bad : {"Entering Passive Mode (127,0,0,1,256,80)", "(1,2,3,4,5)", "no numbers",
                          "(1,2,3,4,5,6666)", ""})
    EXPECT_EQ(parse_pasv_port(bad), std::nullopt) << bad;
}

class FakeServerTest : public ::testing::Test {
 protected:
  // Short limits keep the timeout cases quick; the 300 ms also appears in the error text that
  // ConnectionTestNoop expects.
  FtpClientOptions quick() {
    FtpClientOptions o;
    o.read_timeout = std::chrono::milliseconds(300);
    o.write_timeout = std::chrono::milliseconds(300);
    return o;
  }
  Result<FtpConnection> login(FakeFtpServer& s, const std::string& user = "u",
                              bool secure = false) {
    return connect_and_login("127.0.0.1", s.port(), user, "secret", secure, quick());
  }
  // The commands after login.
  static Lines after_login(const Lines& all) {
    auto it = std::find(all.begin(), all.end(), "TYPE I");
    return it == all.end() ? Lines{} : Lines(it + 1, all.end());
  }
};

TEST_F(FakeServerTest, RemoteFolderWalks) {
  // An empty path and "/" both mean the root and cost exactly one CWD.
  for (const char* path : {"", "/"}) {
    FakeFtpServer s;
    auto conn = login(s);
    ASSERT_TRUE(conn) << conn.error().chain();
    ASSERT_TRUE(change_to_remote_dir(*conn, path));
    EXPECT_EQ(after_login(s.received()), Lines{"CWD /"}) << path;
  }
  {
    FakeFtpServer s;
    auto conn = login(s);
    ASSERT_TRUE(conn);
    auto walked = change_to_remote_dir(*conn, "a//b/");
    ASSERT_TRUE(walked) << walked.error().chain();
    // The whole path is tried first, as given. When that is refused the walk restarts at the root
    // and takes one part at a time: enter, create on refusal, enter again. The doubled and the
    // trailing slash produce no empty parts.
    EXPECT_EQ(after_login(s.received()),
              (Lines{"CWD a//b/", "CWD /", "CWD a", "MKD a", "CWD a", "CWD b", "MKD b", "CWD b"}));
  }
  {
    FakeFtpServer s;
    s.add_folder("/x");
    s.add_folder("/x/y");
    auto conn = login(s);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(change_to_remote_dir(*conn, "x/y"));
    // With both folders present the first CWD succeeds, and no walk or MKD follows.
    EXPECT_EQ(after_login(s.received()), Lines{"CWD x/y"});
  }
  {
    // A scripted MKD answer replaces the server's own handling, so no folder is made. The client
    // accepts 250 for CWD but not for MKD, and the error names the folder being created.
    FakeFtpServer s(std::map<std::string, std::string>{{"MKD", "250 made it"}});
    auto conn = login(s);
    ASSERT_TRUE(conn);
    auto walked = change_to_remote_dir(*conn, "new");
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().chain(), "mkdir new: Invalid response: 250 made it");
  }
}

TEST_F(FakeServerTest, LoginSteps) {
  struct Case {
    std::map<std::string, std::string> replies;
    std::string user;
    bool secure;
    std::string error;  // "" when the login succeeds
    Lines sent;         // the commands the server saw
  } cases[] = {
      {{}, "u", false, "", {"USER u", "PASS secret", "TYPE I"}},
      {{{"USER", "230 no password needed"}}, "u", false, "", {"USER u", "TYPE I"}},
      {{{"PASS", "530 Login incorrect."}},
       "u",
       false,
       "FTP login failed (check user / password): Invalid response: 530 Login incorrect.",
       {"USER u", "PASS secret"}},
      {{{"AUTH", "502 not here"}},
       "u",
       true,
       "FTPS/TLS handshake failed: Invalid response: 502 not here",
       {"AUTH TLS"}},
      {{{"TYPE", "504 no"}},
       "u",
       false,
       "setting binary (Image) transfer mode: Invalid response: 504 no",
       {"USER u", "PASS secret", "TYPE I"}},
      // No second command can ride in the user name.
      {{},
       "u\r\nDELE x",
       false,
       "FTP login failed (check user / password): Invalid command argument",
       {}},
  };
  // Each case pairs the error with the commands seen, which shows where the login stopped: a 230
  // to USER skips PASS, a refused AUTH TLS ends the login before the user name is sent, and a line
  // break in the user name is rejected before anything is sent.
  for (const auto& c : cases) {
    FakeFtpServer s(c.replies);
    auto conn = login(s, c.user, c.secure);
    if (c.error.empty()) {
      EXPECT_TRUE(conn) << conn.error().chain();
    } else {
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().chain(), c.error);
    }
    conn = fail("done");  // closes the connection, so the server has seen everything
    // The server records lines on its own thread, so the last ones may arrive a little later; the
    // wait is at most 50 * 10 ms.
    for (int i = 0; i < 50 && s.received().size() < c.sent.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.received(), c.sent) << c.error;
  }
}

TEST_F(FakeServerTest, ConnectFailures) {
  {
    // The server adds only the final CRLF, so the inner line ends are part of the greeting string.
    FakeFtpServer s({}, "220-Welcome\r\n220-to the\r\n220 fake");
    ASSERT_TRUE(login(s));
  }
  {
    FakeFtpServer s({}, "hello there");
    auto conn = login(s);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().chain(), "connecting to 127.0.0.1:" + std::to_string(s.port()) +
                                        ": Response contains an invalid syntax");
  }
  // 70000 does not fit a 16-bit port and would wrap to 4464; the client has to report it instead
  // of connecting there.
  auto wide = connect_and_login("127.0.0.1", 70000, "u", "p", false, quick());
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().chain(),
            "connecting to 127.0.0.1:70000: Connection error: invalid port 70000");

  uint16_t closed_port;
  {
    // Lets the system pick a free port, then closes the listener at the end of the block, so a
    // connection to that port is refused.
    FakeFtpServer gone;
    closed_port = gone.port();
  }
  auto refused = connect_and_login("127.0.0.1", closed_port, "u", "p", false, quick());
  ASSERT_FALSE(refused);
  // rfind with position 0 matches only at the start, so the test accepts further system text after
  // the fixed prefix.
  EXPECT_EQ(refused.error().chain().rfind("connecting to 127.0.0.1:" + std::to_string(closed_port) +
                                              ": Connection error: Connection refused",
                                          0),
            0u)
      << refused.error().chain();
}

TEST_F(FakeServerTest, ConnectionTestNoop) {
  // Port 0 is a placeholder; each block below puts in the port of its own server.
  commands::ConnectionTarget target{"127.0.0.1", 0, "u", false};
  {
    FakeFtpServer s;
    target.port = s.port();
    auto r = commands::run_connection_test(target, "secret", quick());
    EXPECT_TRUE(r) << r.error().chain();
    EXPECT_EQ(after_login(s.received()), (Lines{"NOOP", "QUIT"}));
  }
  {
    FakeFtpServer s(std::map<std::string, std::string>{{"NOOP", "500 what"}});
    target.port = s.port();
    auto r = commands::run_connection_test(target, "secret", quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "NOOP failed: Invalid response: 500 what");
  }
  {
    // The connection stays open while the server is silent, so the client runs into its read limit
    // and not into a closed connection.
    FakeFtpServer s(
        std::map<std::string, std::string>{{"NOOP", ""}});  // stops answering after the login
    target.port = s.port();
    auto r = commands::run_connection_test(target, "secret", quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().chain(),
        "NOOP failed: Connection error: operation timed out (no complete reply within 300 ms)");
  }
  // A host of nothing but blanks counts as empty.
  target.host = " \t";
  EXPECT_EQ(commands::run_connection_test(target, "secret", quick()).error().chain(),
            "host is empty");
}

// Against pyftpdlib: plain and TLS logins, uploads read back from the server's folder.
class RealServerTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Can be called repeatedly, since an existing folder is no error. Certificates and local files
  // lie beside this folder, outside what the server serves.
  std::filesystem::path root() {
    auto r = dir_ / "root";
    std::filesystem::create_directories(r);
    return r;
  }
};

TEST_F(RealServerTest, PlainAndSecureUploads) {
  auto root_dir = root();
  auto cert = testing::make_certificate(dir_.path(), "127.0.0.1");
  // 307207 bytes, not a multiple of 1024, so a transfer in such blocks ends on a partial one. The
  // pattern repeats only every 251 bytes (0, 131, 11, ...), so a lost or swapped block changes the
  // content.
  std::string big(300 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  testing::write_file(dir_ / "local.bin", big);

  for (bool secure : {false, true}) {
    testing::RealFtpServer server(root_dir, "alice", "pw 1", secure ? &cert : nullptr);
    FtpClientOptions options;
    // The certificate is self-signed, so it has to be its own trust anchor.
    options.trust_file = cert.cert;
    auto conn = connect_and_login("127.0.0.1", server.port(), "alice", "pw 1", secure, options);
    ASSERT_TRUE(conn) << conn.error().chain();
    EXPECT_EQ(conn->secure(), secure);
    // Separate folders keep the TLS round from passing on files left by the plain one.
    std::string folder = secure ? "tls/in" : "plain/in";
    auto cwd = change_to_remote_dir(*conn, folder);
    ASSERT_TRUE(cwd) << cwd.error().chain();
    std::string small = "hello ftp";
    auto sent = store_bytes(
        *conn, "a.txt", std::span(reinterpret_cast<const uint8_t*>(small.data()), small.size()));
    ASSERT_TRUE(sent) << sent.error().chain();
    EXPECT_EQ(*sent, small.size());
    auto file_sent = store_file(*conn, "b.bin", dir_ / "local.bin");
    ASSERT_TRUE(file_sent) << file_sent.error().chain();
    EXPECT_EQ(*file_sent, big.size());
    // A second upload on the same connection replaces the first.
    ASSERT_TRUE(store_bytes(*conn, "a.txt", std::span<const uint8_t>()));
    // A local file that cannot be opened must leave the connection usable, which the NOOP below
    // confirms.
    auto missing = store_file(*conn, "c.bin", dir_ / "nope.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "opening " + (dir_ / "nope.bin").string());
    ASSERT_TRUE(send_noop(*conn));
    close_connection(std::move(*conn));

    std::string got = testing::read_file(root_dir / folder / "b.bin");
    EXPECT_TRUE(got == big) << folder << ": " << got.size() << " bytes of " << big.size();
    // The empty upload has to truncate the nine bytes of "hello ftp" sent before it.
    EXPECT_EQ(testing::read_file(root_dir / folder / "a.txt"), "");
  }

  testing::RealFtpServer server(root_dir, "alice", "pw 1", &cert);
  FtpClientOptions options;
  options.trust_file = cert.cert;
  // A login error, not a handshake error, shows that TLS was already up when the password was
  // refused.
  auto wrong = connect_and_login("127.0.0.1", server.port(), "alice", "nope", true, options);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().chain().rfind(
                "FTP login failed (check user / password): Invalid response: 530", 0),
            0u)
      << wrong.error().chain();
}

TEST_F(RealServerTest, CertificateForAnotherNameIsRefused) {
  // The certificate is trusted below through trust_file, so the name mismatch alone causes the
  // first refusal.
  auto other = testing::make_certificate(dir_.path(), "other.example");
  testing::RealFtpServer server(root(), "alice", "pw", &other);
  FtpClientOptions options;
  options.trust_file = other.cert;
  auto conn = connect_and_login("127.0.0.1", server.port(), "alice", "pw", true, options);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().outermost(), "FTPS/TLS handshake failed");
  EXPECT_EQ(conn.error().messages().at(1).rfind("Secure error: ", 0), 0u) << conn.error().chain();
  EXPECT_NE(conn.error().chain().find("certificate verify failed"), std::string::npos)
      << conn.error().chain();

  // Not in the trust store at all: refused the same way.
  auto untrusted = connect_and_login("127.0.0.1", server.port(), "alice", "pw", true, {});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().outermost(), "FTPS/TLS handshake failed");
}

}  // namespace
}  // namespace quillmar::ftp
