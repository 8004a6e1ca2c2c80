#pragma once
// Serves the embedded web assets to the page's own origin: exact lookup, the "/index.html"
// fallback for client-side routes, decompression, content types and the security policy.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "shell/web_assets.h"

namespace quillmar::shell {

struct ServedFile {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class AssetServer {
 public:
  AssetServer(const web_assets::AssetTable& table, std::string content_security_policy);

  // Exact lookup; null when the path is not in the table.
  const web_assets::EmbeddedAsset* find(std::string_view path) const;
  // Answers a request path. Fails only when the table has no "/index.html".
  Result<ServedFile> serve(std::string_view request_path) const;

 private:
  const web_assets::EmbeddedAsset* resolve(std::string_view request_path) const;
  std::string policy_for(std::string_view page_path) const;

  const web_assets::AssetTable& table_;
  std::string csp_;
};

Result<std::string> brotli_decompress(std::string_view compressed, size_t size);
// By file extension; unknown extensions are "application/octet-stream".
std::string_view content_type_for(std::string_view path);
// Adds `hashes` to the policy's script-src directive (or appends that directive).
std::string csp_with_script_hashes(std::string_view csp,
                                   const std::vector<std::string_view>& hashes);

}  // namespace quillmar::shell
