#pragma once
// The web interface compiled into the program: each file brotli-compressed, keyed by its URL
// path, with the script hashes the page's security policy admits. The table itself is
// generated at build time (generated/web_assets_table.cpp).

#include <cstddef>
#include <span>
#include <string_view>

namespace quillmar::shell::web_assets {

struct EmbeddedAsset {
  std::string_view path;        // absolute URL path, e.g. "/index.html"
  std::string_view compressed;  // brotli stream
  size_t size;                  // bytes once decompressed
};

// The hashes of one page's inline scripts ("'sha256-…'").
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;  // of every script file, for every page
  std::span<const PageScriptHashes> page_hashes;
  std::string_view source_dir;  // the folder the table was built from (for tests)
};

// The table compiled into this program.
const AssetTable& embedded();

}  // namespace quillmar::shell::web_assets
