/*
 * Answers page requests from a table of brotli-compressed assets. serve picks an entry through
 * resolve, decompresses it and takes the content type from the entry's path, not from the request,
 * so a client-side route that falls back to the index page still goes out as HTML. HTML answers
 * also carry the security policy, extended by policy_for with the script hashes that apply to that
 * page. The table is held by reference and must outlive the server.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "core/log.h"

namespace quillmar::shell {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::shell";
constexpr std::string_view kIndex = "/index.html";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

AssetServer::AssetServer(const web_assets::AssetTable& table, std::string content_security_policy)
    : table_(table), csp_(std::move(content_security_policy)) {}

const web_assets::EmbeddedAsset* AssetServer::find(std::string_view path) const {
  for (const auto& a : table_.assets)
    if (a.path == path) return &a;
  return nullptr;
}

// Tries the exact path, then the folder's index page, then the application page. "/docs/" is
// trimmed to "/docs" and looks for "/docs/index.html"; "/" is trimmed to nothing and so finds
// "/index.html" at the second step.
const web_assets::EmbeddedAsset* AssetServer::resolve(std::string_view request_path) const {
  if (const auto* a = find(request_path)) return a;
  // A folder or client-side route: its own index page, else the application page.
  std::string folder(request_path);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (const auto* a = find(folder + std::string(kIndex))) return a;
  LOG_DEBUG(kTarget, "asset {} not found, serving {}", request_path, kIndex);
  return find(kIndex);
}

// The table-wide hashes apply to every page; a page with no entry of its own in page_hashes gets
// just those.
std::string AssetServer::policy_for(std::string_view page_path) const {
  std::vector<std::string_view> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& page : table_.page_hashes)
    if (page.path == page_path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  return csp_with_script_hashes(csp_, hashes);
}

Result<ServedFile> AssetServer::serve(std::string_view request_path) const {
  const auto* asset = resolve(request_path);
  if (!asset)
    return fail(fmt::format("asset {} not found and the page has no {}", request_path, kIndex));
  ServedFile out;
  out.path = asset->path;
  out.content_type = content_type_for(asset->path);
  out.body = QTRY(with_context(brotli_decompress(asset->compressed, asset->size),
                               fmt::format("decompressing {}", asset->path)));
  if (ends_with(asset->path, ".html"))
    out.headers.emplace_back("Content-Security-Policy", policy_for(asset->path));
  return out;
}

Result<std::string> brotli_decompress(std::string_view compressed, size_t size) {
  // The buffer has exactly the expected size, so a longer stream fails in the decoder for lack of
  // room and a shorter one fails the length check below.
  std::string out(size, '\0');
  size_t decoded = size;
  auto rc = BrotliDecoderDecompress(compressed.size(),
                                    reinterpret_cast<const uint8_t*>(compressed.data()), &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt brotli stream");
  if (decoded != size)
    return fail(fmt::format("brotli stream holds {} bytes, expected {}", decoded, size));
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr std::array<Kind, 17> kinds = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  // Lower-casing lets "LOGO.PNG" match ".png". The dot in each extension matters too: "a.mjs" does
  // not end with ".js".
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& k : kinds)
    if (ends_with(lower, k.ext)) return k.type;
  return "application/octet-stream";
}

std::string csp_with_script_hashes(std::string_view csp,
                                   const std::vector<std::string_view>& hashes) {
  // Returning early avoids appending a script-src directive without sources, which would block all
  // scripts.
  if (hashes.empty()) return std::string(csp);
  std::string extra;
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  std::string out(csp);
  constexpr std::string_view directive = "script-src";
  size_t pos = 0;
  while ((pos = out.find(directive, pos)) != std::string::npos) {
    // "script-src" is also the start of names such as "script-src-elem", so a match counts only
    // when a space, a semicolon or an end of the text bounds it on both sides.
    bool starts = pos == 0 || out[pos - 1] == ' ' || out[pos - 1] == ';';
    bool whole = pos + directive.size() == out.size() || out[pos + directive.size()] == ' ' ||
                 out[pos + directive.size()] == ';';
    if (starts && whole) {
      size_t end = out.find(';', pos);
      // The hashes go in before the directive's semicolon: "script-src 'self'; img-src *" becomes
      // "script-src 'self' 'sha256-x'; img-src *".
      out.insert(end == std::string::npos ? out.size() : end, extra);
      return out;
    }
    pos += directive.size();
  }
  return out + "; script-src" + extra;
}

}  // namespace quillmar::shell
