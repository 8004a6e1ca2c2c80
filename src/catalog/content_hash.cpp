/*
 * Streams a file through SHA-256 and returns the digest as text. The file and the digest context
 * sit in owning pointers, so every early return releases them.
 */
#include "catalog/content_hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file_io.h"

namespace quillmar::catalog {

namespace {

constexpr size_t kChunk = 1u << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> file_content_hash(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return fail(Error(platform::os_error_text(errno)).context("open " + path.string()));
  // Stdio's own buffer would add nothing to reads this large.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail("sha256 unavailable");
  // Kept per thread between calls: parallel workers do not share it, and hashing many files
  // allocates it once per thread.
  thread_local std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, kChunk, file.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    // A short read is either the end or an error, and ferror tells which. A file of exactly 2 MiB
    // needs a third read, of 0 bytes, to end.
    if (n < kChunk) {
      if (std::ferror(file.get()))
        return fail(Error(platform::os_error_text(errno)).context("read"));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0xaf becomes "af".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace quillmar::catalog
