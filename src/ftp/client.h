#pragma once
// A small blocking FTP / explicit-FTPS client for uploads: connect and log in, enter the
// remote folder (creating missing parts), store files, quit. Passive data connections and
// binary transfers only; under TLS every data connection is TLS too and resumes a session of
// the control connection's TLS context. Every wait has a limit that a slow server cannot
// stretch; after a failed exchange on the control connection it is closed, and later commands
// fail at once.
//
// Errors are chains: each operation's own message ("connecting to host:21", "STOR a.jpg", ...)
// in front of the cause ("Connection error: …", "Secure error: …", "Invalid response: 530 …",
// "Response contains an invalid syntax", "Invalid address: …", "Invalid command argument").
// Every call blocks; callers run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ftp/channel.h"
#include "ftp/reply.h"

namespace quillmar::ftp {

struct FtpClientOptions {
  // Each reply, from the greeting on, complete within this however slowly it arrives; each
  // TLS handshake too.
  std::chrono::milliseconds read_timeout{30000};
  // Each command line sent within this.
  std::chrono::milliseconds write_timeout{60000};
  // Each TCP connect, control or data, over all of a name's addresses.
  std::chrono::milliseconds connect_timeout{30000};
  // A data transfer fails once it has made no progress for this long.
  std::chrono::milliseconds transfer_stall_timeout{30000};
  // Closing a data connection (TLS close, the server's end of stream) and the final reply.
  std::chrono::milliseconds finish_timeout{30000};
  // PEM certificates trusted in place of the system roots (tests).
  std::optional<std::filesystem::path> trust_file;
};

// One logged-in control connection. Dropping it closes the socket without QUIT.
class FtpConnection {
 public:
  FtpConnection(FtpConnection&&) noexcept = default;
  FtpConnection& operator=(FtpConnection&&) noexcept = default;

  // Sends "VERB arg" (or "VERB") and reads the reply. An argument holding CR, LF or NUL is
  // refused before anything is sent.
  Result<FtpReply> command(std::string_view verb, std::string_view arg = {});
  // The same, failing with "Invalid response: <code> <text>" unless the code is `expected`.
  Result<FtpReply> expect(int expected, std::string_view verb, std::string_view arg = {});
  // The next reply, complete by `deadline` (by default within the read time-out).
  Result<FtpReply> read_reply();
  Result<FtpReply> read_reply(Deadline& deadline);
  // Writes one piece of an upload's data.
  using DataWriter = std::function<Status(std::string_view)>;
  // STOR over a new passive data connection; `write_body` writes the data and answers its
  // byte count. Once the server accepted the STOR, a failure deletes what arrived (DELE,
  // tried once) and the error's last message says whether that worked. Errors carry no
  // context of their own.
  Result<uint64_t> store(std::string_view remote_name,
                         const std::function<Result<uint64_t>(const DataWriter&)>& write_body);

  bool secure() const { return control_.secure(); }

 private:
  friend Result<FtpConnection> connect_and_login(const std::string&, int64_t, const std::string&,
                                                 const std::string&, bool, const FtpClientOptions&);
  FtpConnection(Channel control, std::string host, FtpClientOptions options)
      : control_(std::move(control)), host_(std::move(host)), options_(std::move(options)) {}
  Result<Channel> open_data_channel();
  // TLS handshake, data, close and final reply of an accepted STOR.
  Result<uint64_t> transfer(Channel& data, std::string_view remote_name,
                            const std::function<Result<uint64_t>(const DataWriter&)>& write_body);
  // After a failed transfer: the server's answer to it, awaited a short while. Answers the
  // error to report: the server's refusal when it broke the connection off before
  // `deadline`, else `failure`.
  Error resync(Error failure, const Deadline& deadline);
  Error remove_partial(std::string_view remote_name, Error failure);
  SslSessionPtr data_session();
  // A failed read or write leaves the control connection in an unknown state: it is closed.
  Error lose_control(Error cause);

  Channel control_;
  std::string host_;
  FtpClientOptions options_;
  std::shared_ptr<SSL_CTX> tls_;
  std::string pending_;  // received bytes not yet parsed into replies
  bool lost_ = false;
};

Error invalid_response(const FtpReply& reply);

Result<FtpConnection> connect_and_login(const std::string& host, int64_t port,
                                        const std::string& username, const std::string& password,
                                        bool secure, const FtpClientOptions& options = {});
// Enters `remote_path`: the whole path first, else from "/" piece by piece, making the pieces
// that are missing.
Status change_to_remote_dir(FtpConnection& conn, std::string_view remote_path);
// Uploads `bytes` as `remote_name` in the current folder; answers the bytes sent.
Result<uint64_t> store_bytes(FtpConnection& conn, std::string_view remote_name,
                             std::span<const uint8_t> bytes);
// Uploads the file at `local_path` in 8 KiB reads.
Result<uint64_t> store_file(FtpConnection& conn, std::string_view remote_name,
                            const std::filesystem::path& local_path);
// NOOP; only reply 200 passes.
Status send_noop(FtpConnection& conn);
// QUIT (its outcome ignored), then the socket is closed.
void close_connection(FtpConnection conn);

}  // namespace quillmar::ftp
