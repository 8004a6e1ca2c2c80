/*
 * Runs FTP uploads over one control connection, where each command is followed by reading its
 * reply, and gives each stored file a data connection of its own. connect_and_login builds the
 * connection, upgrades it to TLS if asked and logs in; the folder and store functions then work on
 * it. A store goes PASV, connect, STOR, data, close, final reply, in that order, and a failure
 * after an accepted STOR ends in remove_partial. Received bytes not yet parsed wait in pending_;
 * once lost_ is set, later commands fail without touching the socket.
 */
#include "ftp/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "platform/file_reader.h"

namespace quillmar::ftp {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::ftp::client";
constexpr size_t kUploadPiece = 8 * 1024;
// The file's pieces go out gathered: fewer system calls and full-size TLS records.
constexpr size_t kUploadPiecesPerWrite = 8;

// The length 3 is given because the literal holds a NUL, which would otherwise end the set early.
// A line break inside an argument would reach the server as the start of another command.
bool safe_argument(std::string_view arg) {
  return arg.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// How long the server has to answer a failed transfer before the connection counts as lost.
constexpr std::chrono::milliseconds kResyncLimit{5000};

template <class T>
Result<T> in_step(Result<T> r, const std::string& step) {
  return with_context(std::move(r), step);
}

Error lost_connection() {
  return connection_error("not connected any more after an earlier failure");
}

Deadline connect_deadline(const FtpClientOptions& options) {
  return Deadline::within(options.connect_timeout,
                          "no connection within " + limit_text(options.connect_timeout));
}

Error connect_failure(const Deadline& deadline, const Error& cause) {
  if (Deadline::Clock::now() >= deadline.at()) return deadline.expired();
  return connection_error(cause.outermost());
}

// `failure` with `note` added to its innermost message.
Error with_note(const Error& failure, std::string_view note) {
  // The outermost message comes first, so the note goes on the last one and the chain is rebuilt
  // from there outwards: {"reading a.jpg", "disk error"} becomes "disk error" plus the note,
  // wrapped again in "reading a.jpg".
  std::vector<std::string> messages = failure.messages();
  if (messages.empty()) messages.emplace_back();
  messages.back() += note;
  Error out(messages.back());
  for (size_t i = messages.size() - 1; i-- > 0;) out = std::move(out).context(messages[i]);
  return out;
}

}  // namespace

Error invalid_response(const FtpReply& reply) {
  return Error(fmt::format("Invalid response: {} {}", reply.code, reply.text));
}

// Hands the cause back so that callers can close and report in one expression. The connection
// cannot be used further, because a late or partial reply would be taken for the answer to the
// next command.
Error FtpConnection::lose_control(Error cause) {
  lost_ = true;
  pending_.clear();
  control_.abort();
  return cause;
}

Result<FtpReply> FtpConnection::read_reply() {
  Deadline deadline = Deadline::within(
      options_.read_timeout, "no complete reply within " + limit_text(options_.read_timeout));
  return read_reply(deadline);
}

// Parsing comes before reading because one read may bring several replies: if 150 and 226 arrive
// together, the first call returns 150 and the next finds 226 in pending_ without waiting. All
// reads of the loop share one deadline.
Result<FtpReply> FtpConnection::read_reply(Deadline& deadline) {
  if (lost_) return fail(lost_connection());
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
    auto n = control_.read_some(buf, sizeof buf, deadline);
    if (!n) return fail(lose_control(std::move(n).error()));
    if (*n == 0) return fail(lose_control(connection_error("connection closed by server")));
    pending_.append(buf, *n);
  }
}

Result<FtpReply> FtpConnection::command(std::string_view verb, std::string_view arg) {
  if (!safe_argument(arg)) return fail("Invalid command argument");
  if (lost_) return fail(lost_connection());
  std::string line(verb);
  if (!arg.empty()) {
    line += ' ';
    line += arg;
  }
  // The password never reaches a log line.
  LOG_DEBUG(kTarget, "-> {}", verb == "PASS" ? std::string("PASS ****") : line);
  line += "\r\n";
  Deadline sending = Deadline::within(
      options_.write_timeout, "command not sent within " + limit_text(options_.write_timeout));
  // Part of the line may already be with the server, and the next command would run on from it, so
  // a failed send ends the connection.
  if (auto sent = control_.write_all(line, sending); !sent)
    return fail(lose_control(std::move(sent).error()));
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
  Deadline connecting = connect_deadline(options_);
  auto tcp = platform::TcpClient::connect(*peer, *port, connecting.at());
  if (!tcp) return fail(connect_failure(connecting, tcp.error()));
  return Channel(std::move(*tcp));
}

// Needs a secure control connection, whose SSL object it reads. Under TLS 1.3 without a fresh
// session the answer is null, and nothing is resumed. SSL_get1_session adds a reference, which the
// smart pointer drops once the copy is made.
SslSessionPtr FtpConnection::data_session() {
  SslSessionPtr session = take_fresh_session(tls_.get());
  // A TLS 1.2 session resumes any number of times; a TLS 1.3 ticket was handed out already.
  if (!session && SSL_version(control_.ssl()) < TLS1_3_VERSION)
    session.reset(SSL_get1_session(control_.ssl()));
  // A copy: a data connection that breaks off marks its session as not to be resumed, which
  // must not spoil the control connection's own for the next file.
  return SslSessionPtr(session ? SSL_SESSION_dup(session.get()) : nullptr);
}

// Waits for the smaller of the two limits, 5 s with the default read_timeout of 30 s, and keeps
// `failure` if no answer can be read. A local read error in store_file carries its "reading …"
// context as a further message, so it fails the test for a single message and is kept even when
// the server answers 426.
Error FtpConnection::resync(Error failure, const Deadline& deadline) {
  // The server answers the broken transfer on the control connection; read that answer so the
  // next command meets its own reply. A server that keeps quiet loses the connection.
  const auto wait = std::min(options_.read_timeout, kResyncLimit);
  Deadline answering = Deadline::within(wait, "no reply to the failed transfer within " +
                                                  limit_text(std::chrono::milliseconds(wait)));
  auto answer = read_reply(answering);
  if (!answer) return failure;
  LOG_DEBUG(kTarget, "failed transfer answered: {} {}", answer->code, answer->text);
  // A connection the server broke off says less than the server's own refusal ("451 Failure
  // writing to local file"); a limit of ours that ran out, or a local failure, says more.
  const bool server_broke_it = failure.messages().size() == 1 &&
                               failure.outermost().starts_with("Connection error: ") &&
                               Deadline::Clock::now() < deadline.at();
  if (server_broke_it && answer->code >= 400) return invalid_response(*answer);
  return failure;
}

Result<uint64_t> FtpConnection::transfer(
    Channel& data, std::string_view remote_name,
    const std::function<Result<uint64_t>(const DataWriter&)>& write_body) {
  if (control_.secure()) {
    Deadline handshake =
        Deadline::within(options_.read_timeout,
                         "TLS handshake not done within " + limit_text(options_.read_timeout));
    SslSessionPtr session = data_session();
    if (auto started = data.start_tls(tls_, host_, session.get(), handshake); !started) {
      data.abort();
      // A handshake that failed here (a certificate, say) tells more than the server's reply.
      Deadline spent = Deadline::within(std::chrono::milliseconds(0), "");
      // The limit of 0 ms is already over when resync looks at the clock, so the handshake error
      // is kept whatever the server answers; passing `handshake` could let a 4xx or 5xx reply
      // replace it.
      return fail(resync(std::move(started).error(), spent));
    }
  }
  Deadline moving =
      Deadline::without_progress(options_.transfer_stall_timeout,
                                 "no progress for " + limit_text(options_.transfer_stall_timeout));
  // The pieces share one deadline by reference, so it limits a stall and not the whole upload: a
  // large file may take far longer than transfer_stall_timeout.
  auto sent = write_body([&](std::string_view piece) { return data.write_all(piece, moving); });
  if (!sent) {
    data.abort();
    return fail(resync(std::move(sent).error(), moving));
  }
  Deadline closing =
      Deadline::within(options_.finish_timeout, "data connection not closed and answered within " +
                                                    limit_text(options_.finish_timeout));
  // The end of the data stream tells the server that the file is complete, so waiting for the
  // final reply before closing would leave both sides waiting. Both steps share one limit: 20 s
  // spent on closing leave 10 s of the default 30 s for the reply.
  if (auto closed = data.finish(closing); !closed) return fail(resync(closed.error(), closing));
  FtpReply done = QTRY(read_reply(closing));
  if (done.code < 200 || done.code >= 300) return fail(invalid_response(done));
  LOG_INFO(kTarget, "FTP STOR {}: {} bytes sent", remote_name, *sent);
  return *sent;
}

// On a lost control connection the command fails at once and the note says the file could not be
// deleted. The caller gets the upload's own failure either way.
Error FtpConnection::remove_partial(std::string_view remote_name, Error failure) {
  auto removed = command("DELE", remote_name);
  if (removed && removed->code >= 200 && removed->code < 300)
    return with_note(failure, " (the partial upload was deleted)");
  LOG_WARN(kTarget, "DELE {} after the failed upload failed: {}", remote_name,
           removed ? invalid_response(*removed).chain() : removed.error().chain());
  return with_note(failure, " (the partial upload could not be deleted)");
}

Result<uint64_t> FtpConnection::store(
    std::string_view remote_name,
    const std::function<Result<uint64_t>(const DataWriter&)>& write_body) {
  if (!safe_argument(remote_name)) return fail("Invalid command argument");
  Channel data = QTRY(open_data_channel());
  FtpReply started = QTRY(command("STOR", remote_name));
  // A refused STOR returns before the deletion step: this upload wrote nothing, and a DELE would
  // remove a file of that name that was there before.
  if (started.code < 100 || started.code >= 200) return fail(invalid_response(started));
  // From here on the server may hold a file of that name.
  auto sent = transfer(data, remote_name, write_body);
  if (!sent) return fail(remove_partial(remote_name, std::move(sent).error()));
  return *sent;
}

Result<FtpConnection> connect_and_login(const std::string& host, int64_t port,
                                        const std::string& username, const std::string& password,
                                        bool secure, const FtpClientOptions& options) {
  const std::string connecting = fmt::format("connecting to {}:{}", host, port);
  // A port outside the range fails here instead of wrapping to another port.
  if (port < 0 || port > 65535)
    return fail(connection_error(fmt::format("invalid port {}", port)).context(connecting));
  Deadline connect_by = connect_deadline(options);
  auto tcp = platform::TcpClient::connect(host, static_cast<uint16_t>(port), connect_by.at());
  if (!tcp) return fail(connect_failure(connect_by, tcp.error()).context(connecting));
  FtpConnection conn(Channel(std::move(*tcp)), host, options);
  // The greeting has the same limit as every reply: a server that accepts and never greets,
  // or greets a byte at a time, must not hold the caller's thread.
  auto greeting = conn.read_reply();
  if (!greeting) return fail(std::move(greeting).error().context(connecting));
  if (greeting->code != 220) return fail(invalid_response(*greeting).context(connecting));

  if (secure) {
    auto ctx = make_tls_context(options.trust_file);
    if (!ctx) return fail(secure_error(ctx.error().outermost()).context("building TLS connector"));
    conn.tls_ = *ctx;
    auto upgrade = [&]() -> Status {
      QTRY(conn.expect(234, "AUTH", "TLS"));
      // Bytes buffered here arrived in plain text behind the AUTH reply. They must not be parsed
      // later as if they had come through TLS, so the upgrade stops.
      if (!conn.pending_.empty()) return fail("Response contains an invalid syntax");
      Deadline handshake =
          Deadline::within(options.read_timeout,
                           "TLS handshake not done within " + limit_text(options.read_timeout));
      QTRY_VOID(conn.control_.start_tls(conn.tls_, host, nullptr, handshake));
      // PBSZ has to precede PROT, and 0 is its value under TLS. PROT P makes the server expect TLS
      // on the data connections, as transfer does.
      QTRY(conn.expect(200, "PBSZ", "0"));
      QTRY(conn.expect(200, "PROT", "P"));
      return {};
    };
    QTRY_VOID(in_step(upgrade(), "FTPS/TLS handshake failed"));
  }

  // Runs after the upgrade, so that with `secure` the name and password travel encrypted. A 230
  // straight after USER means no password is wanted, and PASS is skipped.
  auto login = [&]() -> Status {
    FtpReply user = QTRY(conn.command("USER", username));
    if (user.code == 230) return {};
    if (user.code != 331) return fail(invalid_response(user));
    QTRY(conn.expect(230, "PASS", password));
    return {};
  };
  QTRY_VOID(in_step(login(), "FTP login failed (check user / password)"));
  // Set once for the whole connection: in FTP's default ASCII type, line breaks may be converted,
  // which would damage pictures.
  QTRY(in_step(conn.expect(200, "TYPE", "I"), "setting binary (Image) transfer mode"));
  return conn;
}

Status change_to_remote_dir(FtpConnection& conn, std::string_view remote_path) {
  if (remote_path.empty() || remote_path == "/") {
    QTRY(in_step(conn.expect(250, "CWD", "/"), "cwd /"));
    return {};
  }
  // One command is enough when the folder exists. Any failure leads on to the walk, and on a lost
  // connection the next CWD ends that at once.
  if (conn.expect(250, "CWD", remote_path)) return {};
  QTRY(in_step(conn.expect(250, "CWD", "/"), "cwd /"));
  size_t pos = 0;
  // "/2024/june" gives an empty piece, which is skipped, then "2024" and "june", each entered from
  // the folder before it. After the last piece pos is size + 1, here 11, which ends the loop.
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
  auto body = [&](const FtpConnection::DataWriter& write) -> Result<uint64_t> {
    QTRY_VOID(write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return bytes.size();
  };
  return in_step(conn.store(remote_name, body), "STOR " + std::string(remote_name));
}

Result<uint64_t> store_file(FtpConnection& conn, std::string_view remote_name,
                            const std::filesystem::path& local_path) {
  auto file = platform::FileReader::open(local_path);
  if (!file) return fail(std::move(file).error().context("opening " + local_path.string()));
  auto body = [&](const FtpConnection::DataWriter& write) -> Result<uint64_t> {
    uint64_t sent = 0;
    std::vector<char> buf(kUploadPiece * kUploadPiecesPerWrite);
    for (bool end = false; !end;) {
      size_t filled = 0;
      // Short reads are gathered until the 64 KiB buffer is full or the file ends: 100000 bytes go
      // out as 65536 and 34464. A file of exactly 65536 bytes takes a second pass that reads
      // nothing and writes nothing.
      while (filled < buf.size()) {
        auto n = file->read(buf.data() + filled, std::min(kUploadPiece, buf.size() - filled));
        if (!n) return fail(std::move(n).error().context("reading " + local_path.string()));
        if (*n == 0) {
          end = true;
          break;
        }
        filled += *n;
      }
      if (filled > 0) QTRY_VOID(write(std::string_view(buf.data(), filled)));
      sent += filled;
    }
    return sent;
  };
  return in_step(conn.store(remote_name, body), "STOR " + std::string(remote_name));
}

Status send_noop(FtpConnection& conn) {
  QTRY(conn.expect(200, "NOOP"));
  return {};
}

// Takes the connection by value, so the socket is closed on return even when QUIT fails; the
// caller's moved-from object must not be used again.
void close_connection(FtpConnection conn) {
  (void)conn.command("QUIT");
}

}  // namespace quillmar::ftp
