#pragma once
// The pairing payload the phone scans and its QR code as an SVG document.

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"

namespace quillmar::sync {

// Modules of one QR symbol, row by row from the top; true is dark. No quiet zone.
struct QrMatrix {
  int size = 0;  // modules per side
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// Level M, the smallest version that holds `data`, mixed numeric / alphanumeric / byte
// segments, the lowest-penalty mask. Fails with "data too long" beyond version 40.
Result<QrMatrix> encode_qr(std::string_view data);

// One-line SVG: 4 modules of quiet zone, module size u with u * (size + 8) >= 220.
std::string render_qr_svg(const QrMatrix& qr);

// {"host":..,"name":..,"port":..,"token":..,"v":1}, compact.
std::string pairing_payload(std::string_view host, std::string_view name, int port,
                            std::string_view token);

struct PairingQr {
  std::string svg;
  std::string payload;
};
Json to_json(const PairingQr& qr);

// The QR code for the stored token (made on first use), this machine's address and name.
Result<PairingQr> build_pairing_qr();

// A new token replaces the stored one; a running server restarts so it takes the new one.
// When the restart cannot bind within ten tries 200 ms apart the server stays stopped.
Result<PairingQr> regenerate_pairing(const AppHandle& app);

}  // namespace quillmar::sync
