#include "ftp/client.h"

#include <fmt/format.h>

#include "core/log.h"
#include "platform/file_reader.h"

namespace quillmar::ftp {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::ftp::client";
constexpr size_t kUploadPiece = 8 * 1024;

bool safe_argument(std::string_view arg) {
  return arg.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

template <class T>
Result<T> in_step(Result<T> r, const std::string& step) {
  return with_context(std::move(r), step);
}

}  // namespace

Error invalid_response(const FtpReply& reply) {
  return Error(fmt::format("Invalid response: {} {}", reply.code, reply.text));
}

Result<FtpReply> FtpConnection::read_reply() {
  for (;;) {
    FtpReply reply;
    size_t used = 0;
    switch (parse_reply(pending_, reply, used)) {
      case ReplyParse::Complete:
        pending_.erase(0, used);
        LOG_DEBUG(kTarget, "<- {} {}", reply.code, reply.text);
        return reply;
      case ReplyParse::Invalid:
        pending_.clear();
        return fail("Response contains an invalid syntax");
      case ReplyParse::Incomplete:
        break;
    }
    char buf[4096];
    size_t n = QTRY(control_.read_some(buf, sizeof buf));
    if (n == 0) return fail(connection_error("connection closed by server"));
    pending_.append(buf, n);
  }
}

Result<FtpReply> FtpConnection::command(std::string_view verb, std::string_view arg) {
  if (!safe_argument(arg)) return fail("Invalid command argument");
  std::string line(verb);
  if (!arg.empty()) {
    line += ' ';
    line += arg;
  }
  // The password never reaches a log line.
  LOG_DEBUG(kTarget, "-> {}", verb == "PASS" ? std::string("PASS ****") : line);
  line += "\r\n";
  QTRY_VOID(control_.write_all(line));
  return read_reply();
}

Result<FtpReply> FtpConnection::expect(int expected, std::string_view verb, std::string_view arg) {
  FtpReply reply = QTRY(command(verb, arg));
  if (reply.code != expected) return fail(invalid_response(reply));
  return reply;
}

Result<Channel> FtpConnection::open_data_channel() {
  FtpReply pasv = QTRY(expect(227, "PASV"));
  auto port = parse_pasv_port(pasv.text);
  if (!port) return fail("Invalid address: " + pasv.text);
  // The data connection goes to the server we are talking to, whatever address it names.
  auto peer = control_.tcp().peer();
  if (!peer) return fail(connection_error(peer.error().outermost()));
  auto tcp = platform::TcpClient::connect(*peer, *port);
  if (!tcp) return fail(connection_error(tcp.error().outermost()));
  tcp->set_timeouts(options_.read_timeout, options_.write_timeout);
  return Channel(std::move(*tcp));
}

Result<uint64_t> FtpConnection::store(std::string_view remote_name,
                                      const std::function<Result<uint64_t>(Channel&)>& write_body) {
  if (!safe_argument(remote_name)) return fail("Invalid command argument");
  Channel data = QTRY(open_data_channel());
  FtpReply started = QTRY(command("STOR", remote_name));
  if (started.code < 100 || started.code >= 200) return fail(invalid_response(started));

  auto transfer = [&]() -> Result<uint64_t> {
    if (control_.secure()) {
      SslSessionPtr session(SSL_get1_session(control_.ssl()));
      QTRY_VOID(data.start_tls(tls_, host_, session.get()));
    }
    uint64_t sent = QTRY(write_body(data));
    QTRY_VOID(data.finish());
    return sent;
  };
  auto sent = transfer();
  if (!sent) {
    // The server answers the broken transfer on the control connection; read that answer
    // so the next command meets its own reply.
    (void)data.finish();
    (void)read_reply();
    return sent;
  }
  FtpReply done = QTRY(read_reply());
  if (done.code < 200 || done.code >= 300) return fail(invalid_response(done));
  LOG_INFO(kTarget, "FTP STOR {}: {} bytes sent", remote_name, *sent);
  return *sent;
}

Result<FtpConnection> connect_and_login(const std::string& host, int64_t port,
                                        const std::string& username, const std::string& password,
                                        bool secure, const FtpClientOptions& options) {
  const std::string connecting = fmt::format("connecting to {}:{}", host, port);
  // A port outside the range fails here instead of wrapping to another port.
  if (port < 0 || port > 65535)
    return fail(connection_error(fmt::format("invalid port {}", port)).context(connecting));
  auto tcp = platform::TcpClient::connect(host, static_cast<uint16_t>(port));
  if (!tcp) return fail(connection_error(tcp.error().outermost()).context(connecting));
  // Set before the greeting too: a server that accepts and never greets must not hold the
  // caller's thread for ever.
  tcp->set_timeouts(options.read_timeout, options.write_timeout);
  FtpConnection conn(Channel(std::move(*tcp)), host, options);
  auto greeting = conn.read_reply();
  if (!greeting) return fail(std::move(greeting).error().context(connecting));
  if (greeting->code != 220) return fail(invalid_response(*greeting).context(connecting));

  if (secure) {
    auto ctx = make_tls_context(options.trust_file);
    if (!ctx) return fail(secure_error(ctx.error().outermost()).context("building TLS connector"));
    conn.tls_ = *ctx;
    auto upgrade = [&]() -> Status {
      QTRY(conn.expect(234, "AUTH", "TLS"));
      if (!conn.pending_.empty()) return fail("Response contains an invalid syntax");
      QTRY_VOID(conn.control_.start_tls(conn.tls_, host, nullptr));
      QTRY(conn.expect(200, "PBSZ", "0"));
      QTRY(conn.expect(200, "PROT", "P"));
      return {};
    };
    QTRY_VOID(in_step(upgrade(), "FTPS/TLS handshake failed"));
  }

  auto login = [&]() -> Status {
    FtpReply user = QTRY(conn.command("USER", username));
    if (user.code == 230) return {};
    if (user.code != 331) return fail(invalid_response(user));
    QTRY(conn.expect(230, "PASS", password));
    return {};
  };
  QTRY_VOID(in_step(login(), "FTP login failed (check user / password)"));
  QTRY(in_step(conn.expect(200, "TYPE", "I"), "setting binary (Image) transfer mode"));
  return conn;
}

Status change_to_remote_dir(FtpConnection& conn, std::string_view remote_path) {
  if (remote_path.empty() || remote_path == "/") {
    QTRY(in_step(conn.expect(250, "CWD", "/"), "cwd /"));
    return {};
  }
  if (conn.expect(250, "CWD", remote_path)) return {};
  QTRY(in_step(conn.expect(250, "CWD", "/"), "cwd /"));
  size_t pos = 0;
  while (pos <= remote_path.size()) {
    size_t slash = remote_path.find('/', pos);
    if (slash == std::string_view::npos) slash = remote_path.size();
    std::string piece(remote_path.substr(pos, slash - pos));
    pos = slash + 1;
    if (piece.empty()) continue;
    if (conn.expect(250, "CWD", piece)) continue;
    QTRY(in_step(conn.expect(257, "MKD", piece), "mkdir " + piece));
    QTRY(in_step(conn.expect(250, "CWD", piece), "cwd into newly-created " + piece));
  }
  return {};
}

Result<uint64_t> store_bytes(FtpConnection& conn, std::string_view remote_name,
                             std::span<const uint8_t> bytes) {
  auto body = [&](Channel& data) -> Result<uint64_t> {
    QTRY_VOID(data.write_all(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return bytes.size();
  };
  return in_step(conn.store(remote_name, body), "STOR " + std::string(remote_name));
}

Result<uint64_t> store_file(FtpConnection& conn, std::string_view remote_name,
                            const std::filesystem::path& local_path) {
  auto file = platform::FileReader::open(local_path);
  if (!file) return fail(std::move(file).error().context("opening " + local_path.string()));
  auto body = [&](Channel& data) -> Result<uint64_t> {
    uint64_t sent = 0;
    char buf[kUploadPiece];
    for (;;) {
      auto n = file->read(buf, sizeof buf);
      if (!n) return fail(std::move(n).error().context("reading " + local_path.string()));
      if (*n == 0) return sent;
      QTRY_VOID(data.write_all(std::string_view(buf, *n)));
      sent += *n;
    }
  };
  return in_step(conn.store(remote_name, body), "STOR " + std::string(remote_name));
}

Status send_noop(FtpConnection& conn) {
  QTRY(conn.expect(200, "NOOP"));
  return {};
}

void close_connection(FtpConnection conn) {
  (void)conn.command("QUIT");
}

}  // namespace quillmar::ftp
