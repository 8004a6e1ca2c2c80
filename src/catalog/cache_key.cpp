/*
 * Gathers the bytes of successive writes in one buffer and hashes them with OpenSSL's SipHash when
 * finish is called. Each write appends and returns the object, so calls can be chained; the order
 * and width of the writes are therefore part of the key. finish leaves the buffer as it is, so
 * more can be written afterwards and a new key taken.
 */
#include "catalog/cache_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace quillmar::catalog {

namespace {

// Low byte first whatever the machine's byte order: 0x0102 in 4 bytes is 02 01 00 00.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

// No length or separator goes in: "ab" then "c" gives the same key as "a" then "bc".
SipHash13& SipHash13::write(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}
SipHash13& SipHash13::write_u32(uint32_t v) {
  put_le(bytes_, v, 4);
  return *this;
}
SipHash13& SipHash13::write_u64(uint64_t v) {
  put_le(bytes_, v, 8);
  return *this;
}
SipHash13& SipHash13::write_u128(uint64_t high, uint64_t low) {
  put_le(bytes_, low, 8);
  put_le(bytes_, high, 8);
  return *this;
}

Result<uint64_t> SipHash13::finish() const {
  // OpenSSL's SipHash takes the round counts as parameters; 1 and 3 give SipHash-1-3.
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  if (!mac) return fail("siphash unavailable");
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return fail("siphash unavailable");
  unsigned char key[16] = {0};
  // OpenSSL's SipHash gives 16 bytes unless told otherwise. The parameters hold pointers to these
  // locals, which must live until the init call.
  size_t out_size = 8;
  unsigned int c_rounds = 1, d_rounds = 3;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1) return fail("siphash init failed");
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes_.data()),
                     bytes_.size()) != 1)
    return fail("siphash update failed");
  unsigned char out[8];
  size_t len = 0;
  if (EVP_MAC_final(ctx.get(), out, &len, sizeof out) != 1 || len != 8)
    return fail("siphash final failed");
  uint64_t v = 0;
  // Starts at the last byte, so out[0] ends up lowest: the little-endian reading of the tag.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

}  // namespace quillmar::catalog
