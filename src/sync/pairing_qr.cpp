/*
 * Turns the stored pairing token and this machine's address and name into a JSON payload, encodes
 * that as a QR symbol and draws it as SVG. Regenerating first stores a fresh token and restarts a
 * running server, since a run keeps the token it was started with, and then goes through the same
 * build.
 */
#include "sync/pairing_qr.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "platform/tcp_socket.h"
#include "sync/device_name.h"
#include "sync/lifecycle.h"
#include "sync/local_address.h"
#include "sync/pairing_token.h"

namespace quillmar::sync {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinSide = 220;
constexpr int kRestartTries = 10;
constexpr std::chrono::milliseconds kRestartWait{200};

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

Result<QrMatrix> encode_qr(std::string_view data) {
  // The encoder reads a C string; JSON payloads never hold a NUL byte.
  if (data.find('\0') != std::string_view::npos) return fail("data holds a NUL byte");
  std::string text(data);
  // Cleared first because a null result is explained through errno; a value still 0 afterwards is
  // reported as EINVAL.
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, /*casesensitive=*/1));
  if (!code) {
    if (errno == ERANGE) return fail("data too long");
    return fail(platform::system_error_text(errno ? errno : EINVAL));
  }
  QrMatrix m;
  m.size = code->width;
  m.dark.resize(static_cast<size_t>(m.size) * m.size);
  // Only the lowest bit of a libqrencode module byte tells dark from light; the higher bits
  // describe the module's role.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

std::string render_qr_svg(const QrMatrix& qr) {
  const int span = qr.size + 2 * kQuietZone;
  // Ceiling division gives the smallest whole module size that reaches 220: a 33-module symbol has
  // span 41, so u = 260 / 41 = 6 and the side is 246.
  int u = std::max(1, (kMinSide + span - 1) / span);
  const int side = u * span;
  std::string out = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
      "version=\"1.1\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" "
      "fill=\"#fff\"/><path fill=\"#000\" d=\"",
      side);
  for (int y = 0; y < qr.size; ++y) {
    for (int x = 0; x < qr.size; ++x) {
      if (!qr.at(x, y)) continue;
      int px = (x + kQuietZone) * u, py = (y + kQuietZone) * u;
      // One closed square per dark module: module (0, 0) at u = 6 gives "M24 24h6v6H24V24".
      fmt::format_to(std::back_inserter(out), "M{} {}h{}v{}H{}V{}", px, py, u, u, px, py);
    }
  }
  out += "\"/></svg>";
  return out;
}

std::string pairing_payload(std::string_view host, std::string_view name, int port,
                            std::string_view token) {
  Json j = Json::object();
  j["host"] = host;
  j["name"] = name;
  j["port"] = port;
  j["token"] = token;
  j["v"] = 1;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json to_json(const PairingQr& qr) {
  Json j = Json::object();
  j["svg"] = qr.svg;
  j["payload"] = qr.payload;
  return j;
}

Result<PairingQr> build_pairing_qr() {
  std::string token = QTRY(get_or_create_pairing_token());
  std::string host = discover_local_ipv4();
  std::string name = local_device_name();
  PairingQr qr;
  qr.payload = pairing_payload(host, name, kCatalogSyncPort, token);
  QrMatrix matrix = QTRY(encode_qr(qr.payload));
  qr.svg = render_qr_svg(matrix);
  return qr;
}

Result<PairingQr> regenerate_pairing(const AppHandle& app) {
  std::string token = QTRY(new_pairing_token());
  // Stored before the restart, because the start reads the token back from the store.
  QTRY_VOID(store_pairing_token(token));
  if (catalog_sync_listening_port() != 0) {
    stop_catalog_sync_server();
    for (int i = 0; i < kRestartTries; ++i) {
      // Stopping does not wait for the workers, which may still hold the port, so each try sleeps
      // first; ten failed tries block the caller for at least two seconds.
      std::this_thread::sleep_for(kRestartWait);
      if (start_catalog_sync_server(app)) break;
    }
  }
  return build_pairing_qr();
}

}  // namespace quillmar::sync
