// Serving the embedded web assets: lookup, fallback, decompression and the security policy.

#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>

#include "core/app_config.h"
#include "support/temp_dir.h"

using namespace quillmar;
using namespace quillmar::shell;
namespace fs = std::filesystem;

namespace {

// Packs one string as a single brotli stream. `size` goes in as the capacity of `out` and comes
// back as the number of bytes written.
std::string brotli(const std::string& s) {
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // The buffer was allocated for the worst case, so without this cut the table entry would end in
  // a run of zero bytes after the stream.
  out.resize(size);
  return out;
}

// Gives a script's hash in the form a policy lists it, quotes included. The 32 bytes of a SHA-256
// digest become 44 base64 characters plus a terminating NUL, which fits the 64-byte buffer; `n`
// leaves the NUL out.
std::string csp_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// A small table built the way the build step builds it.
struct Table {
  // The members below refer to one another's contents, so `files` and `packed` must stay unchanged
  // for as long as `table` is in use.
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  std::vector<std::string> packed;
  std::vector<shell::web_assets::EmbeddedAsset> assets;
  std::vector<std::string_view> script_hashes{"'sha256-bundle'"};
  std::vector<std::string_view> index_hashes{"'sha256-inline'"};
  std::vector<shell::web_assets::PageScriptHashes> pages;
  web_assets::AssetTable table;

  Table(std::initializer_list<std::pair<std::string, std::string>> f) : files(f) {
    for (const auto& [path, content] : files) packed.push_back(brotli(content));
    // A second loop, because `packed` must have stopped growing first: a reallocation would move
    // its strings away from anything that points at them.
    for (size_t i = 0; i < files.size(); ++i)
      assets.push_back({files[i].first, packed[i], files[i].second.size()});
    pages.push_back({"/index.html", index_hashes});
    table = {assets, script_hashes, pages, ""};
  }
  // `table` refers to this object's own vectors, so the `table` of a copy would still point into
  // the original.
  Table(const Table&) = delete;
};

const std::string kIndex = "<!doctype html><div id=\"root\"></div>";

}  // namespace

TEST(AssetServer, LookupFallbackAndPolicy) {
  Table t({{"/index.html", kIndex},
           {"/assets/index-abc.js", "console.log(1)"},
           {"/assets/index-abc.css", "body{}"},
           {"/assets/logo.png", std::string("\x89PNG\r\n\x1a\n", 8)},
           {"/docs/index.html", "<p>docs</p>"}});
  // The server gets the plain application policy; the script hashes that the pages are expected to
  // carry come from the table.
  shell::AssetServer server(t.table, std::string(app_config::kContentSecurityPolicy));
  // Hashes follow 'self' inside script-src, the table-wide one first and then those of the page.
  const std::string page_policy =
      "default-src 'self'; img-src 'self' asset: quillmar: data: blob:; style-src 'self' "
      "'unsafe-inline'; "
      "script-src 'self' 'sha256-bundle' 'sha256-inline'; connect-src 'self' asset:";

  // An exact path wins, then an index.html below the requested path, and then the root page. So
  // "/docs" finds "/docs/index.html", while "/settings/" has no index of its own and gets
  // "/index.html". A script name from an older build also ends at the page, not at an error.
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  } cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/library", "/index.html", "text/html"},
      {"/settings/", "/index.html", "text/html"},
      {"/assets/index-OLDHASH.js", "/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
      {"/assets/logo.png", "/assets/logo.png", "image/png"},
      {"/ASSETS/LOGO.PNG", "/index.html", "text/html"},  // lookup is exact
  };
  for (const auto& c : cases) {
    auto got = server.serve(c.request);
    ASSERT_TRUE(got) << c.request << ": " << got.error().chain();
    EXPECT_EQ(got->path, c.served) << c.request;
    EXPECT_EQ(got->content_type, c.type) << c.request;
    // Stays empty if no file has the served path, and then the comparison with the body fails,
    // since no file in this table is empty.
    std::string expected;
    for (const auto& [p, content] : t.files)
      if (p == c.served) expected = content;
    EXPECT_EQ(got->body, expected) << c.request;
    bool html = got->content_type == "text/html";
    // Must be fatal, because `headers[0]` is read next. Anything that is not HTML carries no
    // header at all.
    ASSERT_EQ(got->headers.size(), html ? 1u : 0u) << c.request;
    if (html) {
      EXPECT_EQ(got->headers[0].first, "Content-Security-Policy");
      // Only the application page has inline-script hashes of its own.
      std::string policy = page_policy;
      // 16 is the length of " 'sha256-inline'" with its leading space, so "'sha256-bundle'
      // 'sha256-inline';" becomes "'sha256-bundle';".
      if (got->path != "/index.html") policy.replace(policy.find(" 'sha256-inline'"), 16, "");
      EXPECT_EQ(got->headers[0].second, policy) << c.request;
    }
  }
}

TEST(AssetServer, BrokenTables) {
  // With no "/index.html" in the table, files are still served by name, but the last fallback has
  // nothing to give and "/" is an error.
  Table no_index({{"/app.js", "x"}});
  shell::AssetServer server(no_index.table, "default-src 'self'");
  EXPECT_TRUE(server.serve("/app.js"));
  EXPECT_FALSE(server.serve("/"));

  Table corrupt({{"/index.html", kIndex}});
  // Changing `assets` after construction is enough, since `table` refers to that vector. The
  // server is built later, over the changed entry.
  corrupt.assets[0].compressed = "not brotli at all";
  shell::AssetServer bad(corrupt.table, "default-src 'self'");
  auto got = bad.serve("/");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "decompressing /index.html: corrupt brotli stream");

  Table short_size({{"/index.html", kIndex}});
  // The stream itself is intact, but the entry now claims 41 bytes where 36 come out. A length
  // that disagrees with the declared size must fail and not yield a short page.
  short_size.assets[0].size += 5;
  EXPECT_FALSE(shell::AssetServer(short_size.table, "").serve("/"));
}

// Hashes go to the end of an existing script-src. Without one, a new directive is added at the end
// holding the hashes alone, with nothing taken over from default-src. The name must match in full,
// so script-src-elem does not count, and an empty list leaves the policy as it was.
TEST(AssetServer, ScriptHashesJoinTheScriptDirective) {
  struct Case {
    const char* csp;
    std::vector<std::string_view> hashes;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'; img-src 'self'",
       {"'h1'", "'h2'"},
       "default-src 'self'; script-src 'self' 'h1' 'h2'; img-src 'self'"},
      {"script-src 'self'", {"'h'"}, "script-src 'self' 'h'"},
      {"default-src 'self'", {"'h'"}, "default-src 'self'; script-src 'h'"},
      {"default-src 'self'; script-src-elem 'self'",
       {"'h'"},
       "default-src 'self'; script-src-elem 'self'; script-src 'h'"},
      {"script-src 'self'", {}, "script-src 'self'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::csp_with_script_hashes(c.csp, c.hashes), c.expected) << c.csp;
}

// The table compiled into this program holds exactly the files of the folder it was built
// from, byte for byte, with the hash of every script.
TEST(EmbeddedAssets, MatchTheirSourceFolder) {
  const auto& table = web_assets::embedded();
  fs::path dir(std::string(table.source_dir));
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  // Names are kept as the table spells them: relative to the folder, with forward slashes and a
  // leading "/".
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dir).generic_string());
  std::set<std::string> embedded;
  std::set<std::string> expected_hashes;
  for (const auto& a : table.assets) {
    embedded.insert(std::string(a.path));
    auto body = shell::brotli_decompress(a.compressed, a.size);
    ASSERT_TRUE(body) << a.path;
    // The leading "/" is dropped first, because joining an absolute path to `dir` would discard
    // `dir`.
    EXPECT_EQ(*body, quillmar::testing::read_file(dir / std::string(a.path.substr(1)))) << a.path;
    if (a.path.ends_with(".js")) expected_hashes.insert(csp_hash(*body));
  }
  // Comparing whole sets catches both a file that was not embedded and an entry whose file is
  // gone.
  EXPECT_EQ(embedded, on_disk);
  // The hashes are taken over the unpacked scripts, the bytes a browser would hash. As sets, their
  // order in the table does not matter.
  EXPECT_EQ(std::set<std::string>(table.script_hashes.begin(), table.script_hashes.end()),
            expected_hashes);

  // The real table must also support the fallback: "/catalog" is a page route, expected to end at
  // the root page.
  shell::AssetServer server(table, std::string(app_config::kContentSecurityPolicy));
  auto page = server.serve("/catalog");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
}
